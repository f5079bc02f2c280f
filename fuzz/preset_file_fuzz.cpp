// libFuzzer target: arbitrary bytes as a request and a preset file, loaded
// and rendered through the C API (see preset_harness.h for the layout).
#include <cstdio>
#include <cstdlib>

#include "preset_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string error = kv::fuzz::runPresetInput(data, size);
  if (!error.empty()) {
    std::fprintf(stderr, "kv2wav fuzz: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}
