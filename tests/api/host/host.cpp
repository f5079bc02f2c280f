// A host in C++, built against the installed tree with find_package; natively
// through the C++ layer.
#include <kv2wav.h>

#include <cstdio>
#include <string>
#if !defined(_WIN32)
#include <kv2wav.hpp>
#include <vector>

// A current preset file of zeros but for its header and tempo, rendered from
// memory.
static int renderThroughTheLayer(const std::string& missing) {
  std::vector<uint8_t> image(6763, 0);
  const char header[] = "SYNTH\2\0\17\0";
  for (size_t i = 0; i < 9; ++i) {
    image[i] = static_cast<uint8_t>(header[i]);
  }
  image[6187] = 120;  // tempo
  try {
    const kv2wav::Preset preset = kv2wav::Preset::fromBytes(image);
    const int64_t planned = preset.plannedFrames();
    kv2wav::Renderer renderer;
    const kv2wav::Render out = renderer.render(preset);
    if (planned <= 0 || static_cast<int64_t>(out.frames()) != planned) {
      return 4;
    }
  } catch (const kv2wav::Error&) {
    return 5;
  }
  try {
    kv2wav::Preset::fromFile(missing);
    return 6;
  } catch (const kv2wav::Error& e) {
    if (e.code() != KV2WAV_LOAD_CANNOT_OPEN) {
      return 7;
    }
  }
  return 0;
}
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    return 10;
  }
  const std::string missing = std::string(argv[1]) + "/missing.syn";
  PresetHandle* handle = createPreset();
  if (handle == nullptr) {
    return 1;
  }
  if (loadPreset(handle, missing.c_str()) != 0 ||
      getLastLoadError(reinterpret_cast<uintptr_t>(handle)) != 1) {
    return 2;
  }
  deletePreset(handle);

  CKorvaneLoader a;
  CKorvaneLoader b;
  b = a;
  if (fnKorvaneLoader() != 42 || nKorvaneLoader != 0) {
    return 3;
  }
#if !defined(_WIN32)
  if (const int failed = renderThroughTheLayer(missing)) {
    return failed;
  }
#endif
  std::puts("C++ host ok");
  return 0;
}
