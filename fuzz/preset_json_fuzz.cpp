// libFuzzer target: arbitrary text as the JSON of `kv2wav preset build`.
// Text the tool accepts must give a file that reads back to the same bytes
// and that the library loads; text it refuses must be refused with an
// InputError, as the tool reports it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kv2wav.h"
#include "presetio/preset_image.h"
#include "presetio/preset_json.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "kv2wav json fuzz: %s\n", what);
  std::abort();
}

std::vector<uint8_t> build(const std::string& text) {
  using namespace kv::presetio;
  return encodeImage(jsonToImage(parseJson(text)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::presetio;
  std::vector<uint8_t> bytes;
  try {
    bytes = build(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const InputError&) {
    return 0;
  }
  std::vector<uint8_t> again;
  try {
    again = encodeImage(jsonToImage(imageToJson(decodeImage(bytes))));
  } catch (const InputError&) {
    fault("a file the tool built does not read back");
  }
  if (again != bytes) {
    fault("a file the tool built reads back to other bytes");
  }

  static kv::fuzz::MemoryFile file;
  if (!file.write(bytes.data(), bytes.size())) {
    return 0;
  }
  PresetHandle* handle = createPreset();
  const int32_t loaded = loadPreset(handle, file.path());
  deletePreset(handle);
  if (loaded != 1) {
    fault("the library does not load a file the tool built");
  }
  return 0;
}
