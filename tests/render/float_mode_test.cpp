// A host that runs with flush-to-zero, denormals-are-zero and rounding toward
// zero, set before it loads the library: every golden case renders with its
// hash as the first render of a fresh process, through genPreset and on a
// renderer of its own, and the host's MXCSR is the same after each call and
// inside the progress callback.
//   test_float_mode              every case, each in a fresh process
//   test_float_mode --case NAME  one case in this process
#include <dlfcn.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "golden_presets.h"
#include "kv2wav.h"
#include "sha256.h"

namespace {

using kv::golden::GoldenCase;
using kv::golden::kGoldenCases;

// Exceptions masked, FTZ (bit 15), round toward zero (bits 13-14), DAZ (bit 6).
constexpr unsigned kHostMxcsr = 0x1F80u | 0x8000u | 0x6000u | 0x0040u;

int failures = 0;

void expectHostMode(const char* where) {
  // Exception flags may be raised by the host's own arithmetic; the control
  // bits are what must come back.
  const unsigned control = _mm_getcsr() & ~0x3Fu;
  if (control != kHostMxcsr) {
    std::printf("FAIL: MXCSR is 0x%04x after %s, not 0x%04x\n", control, where, kHostMxcsr);
    ++failures;
  }
}

struct Api {
  decltype(&createPreset) create;
  decltype(&loadPreset) load;
  decltype(&genPreset) gen;
  decltype(&testPreset) dump;
  decltype(&getLastLoadError) lastError;
  decltype(&deletePreset) destroy;
  decltype(&kvCreateRenderer) createRenderer;
  decltype(&kvGenPreset) genOn;
  decltype(&kvDeleteRenderer) deleteRenderer;
};

template <typename F>
bool find(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

struct Progress {
  const Api* api;
  PresetHandle* handle;
  int calls = 0;
};

int32_t onProgress(void* userData, int32_t, int32_t) {
  auto* p = static_cast<Progress*>(userData);
  if (p->calls++ == 0) {
    expectHostMode("entering the progress callback");
    p->api->lastError(reinterpret_cast<uintptr_t>(p->handle));
    expectHostMode("getLastLoadError inside the progress callback");
  }
  return 0;
}

// The golden hash of a render (see golden_presets.h); empty unless it rendered.
std::string hashOf(int32_t rendered, const RenderRequest& request) {
  if (rendered != 1) {
    return "";
  }
  kv::test::Sha256 sha;
  for (int32_t i = 0; i < request.sampleCount / 2; ++i) {
    sha.updateLe32(request.samples[i]);
  }
  sha.updateLe32(request.flags);
  sha.updateLe32(static_cast<uint32_t>(request.sampleCount));
  sha.updateLe32(static_cast<uint32_t>(request.key));
  sha.updateLe32(static_cast<uint32_t>(request.tempo));
  sha.updateLe32(static_cast<uint32_t>(request.sequenceBars));
  return sha.hex();
}

RenderRequest requestOf(const GoldenCase& c, Progress& progress) {
  RenderRequest request{};
  request.key = c.key;
  request.tempo = c.tempo;
  request.sequenceBars = c.sequenceBars;
  request.progress = onProgress;
  request.userData = &progress;
  return request;
}

int runCase(const GoldenCase& c) {
  _mm_setcsr(kHostMxcsr);
  void* library = dlopen(KV2WAV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  expectHostMode("loading the library");
  Api api{};
  if (library == nullptr || !find(library, "createPreset", api.create) ||
      !find(library, "loadPreset", api.load) || !find(library, "genPreset", api.gen) ||
      !find(library, "testPreset", api.dump) || !find(library, "getLastLoadError", api.lastError) ||
      !find(library, "deletePreset", api.destroy) ||
      !find(library, "kvCreateRenderer", api.createRenderer) ||
      !find(library, "kvGenPreset", api.genOn) ||
      !find(library, "kvDeleteRenderer", api.deleteRenderer)) {
    std::printf("FAIL: cannot load %s\n", KV2WAV_LIBRARY);
    return 1;
  }
  std::string name = "kv2wav_float_mode_";
  name += c.name;
  name += std::to_string(getpid());
  name += ".syn";
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  if (c.build().saveToFile(path.c_str(), 2, 15) != 1) {
    std::printf("FAIL: cannot write %s\n", path.c_str());
    return 1;
  }
  _mm_setcsr(kHostMxcsr);

  PresetHandle* handle = api.create();
  expectHostMode("createPreset");
  const int32_t loaded = api.load(handle, path.c_str());
  expectHostMode("loadPreset");
  std::remove(path.c_str());
  Progress progress{&api, handle};
  RenderRequest request = requestOf(c, progress);
  const std::string hash = hashOf(loaded == 1 ? api.gen(handle, &request) : 0, request);
  expectHostMode("genPreset");
  api.lastError(reinterpret_cast<uintptr_t>(handle));
  expectHostMode("getLastLoadError");

  KvRenderer* renderer = api.createRenderer();
  expectHostMode("kvCreateRenderer");
  Progress ownProgress{&api, handle};
  RenderRequest own = requestOf(c, ownProgress);
  const std::string ownHash = hashOf(api.genOn(renderer, handle, &own), own);
  expectHostMode("kvGenPreset");
  api.deleteRenderer(renderer);
  expectHostMode("kvDeleteRenderer");

  api.destroy(handle);
  expectHostMode("deletePreset");
  if (progress.calls == 0 || ownProgress.calls == 0) {
    std::printf("FAIL: %s: no progress call\n", c.name);
    ++failures;
  }
  if (hash != c.sha256 || ownHash != c.sha256) {
    std::printf("FAIL: %s renders as %s and on a renderer of its own as %s, not %s\n", c.name,
                hash.c_str(), ownHash.c_str(), c.sha256);
    ++failures;
  }
  dlclose(library);
  std::printf("%s: %s\n", c.name, failures == 0 ? "identical, host mode kept" : "FAILED");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) {
    for (const GoldenCase& c : kGoldenCases) {
      if (std::strcmp(c.name, argv[2]) == 0) {
        return runCase(c);
      }
    }
    return 2;
  }
  int failed = 0;
  for (const GoldenCase& c : kGoldenCases) {
    std::string command = "\"";
    command += argv[0];
    command += "\" --case ";
    command += c.name;
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) {
      ++failed;
    }
  }
  std::printf("%d of %zu cases failed\n", failed, std::size(kGoldenCases));
  return failed == 0 ? 0 : 1;
}
