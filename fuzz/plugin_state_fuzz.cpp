// Random state blobs into the plugin's state restore and, as a file, into its
// preset file loader (a project file from anywhere is outside input). No
// crash or sanitizer report; a refused load keeps the state as it was, with a
// reason; a block plays after each.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "instrument.h"

namespace {

constexpr uint32_t kFrames = 256;

const std::string& scratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/kv2wav_fuzz_plugin_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      close(fd);
    }
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kv2wav::plugin::Instrument instrument;
  std::string reason;
  std::vector<uint8_t> before = instrument.saveState();
  if (!instrument.loadState(data, size, &reason) &&
      (reason.empty() || instrument.saveState() != before)) {
    std::abort();
  }
  FILE* file = std::fopen(scratchFile().c_str(), "wb");
  if (file == nullptr) {
    return 0;
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  before = instrument.saveState();
  reason.clear();
  if (!instrument.loadFile(scratchFile(), &reason) &&
      (reason.empty() || instrument.saveState() != before)) {
    std::abort();
  }
  static float left[kFrames], right[kFrames];
  instrument.begin(left, right, kFrames);
  const uint8_t note[3] = {0x90, 60, 100};
  instrument.midi(0, note, 3);
  instrument.transport(10, {true, 120, 0, 4});
  instrument.end();
  instrument.collect();
  for (uint32_t i = 0; i < kFrames; ++i) {
    if (!(std::fabs(left[i]) <= 1.0f && std::fabs(right[i]) <= 1.0f)) {
      std::abort();
    }
  }
  return 0;
}
