// `kv2wav render`: presets to audio files through the library's C++ layer
// (kv2wav.hpp).
//
// Every preset renders on a worker thread of the batch runner
// (batch_runner.h), on a fresh renderer of its own, so that it equals what a
// fresh process renders for it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"
#include "render_extras.h"
#include "usage_error.h"

namespace kv::tool {

struct RenderSettings : RequestSettings {
  std::vector<std::string> presets;
  std::string output;  // a file, a folder, "-" for standard output, or empty
  std::optional<AudioFormat> format;
  bool forceFormat = false;  // --format wins over a disagreeing extension
  bool noClobber = false;    // existing targets are skipped
  int jobs = 1;
  int64_t memoryBudget = int64_t{1} << 31;  // bytes of render buffers held at once
  bool quiet = false;
};

// Half the physical memory.
int64_t defaultMemoryBudget();

// "512M", "4G", "1500000" (bytes; K, M, G, T in powers of 1024, with or
// without B/iB); nothing for anything else.
std::optional<int64_t> parseMemorySize(const std::string& text);

// Exit status: 0 when every preset rendered (or was skipped), 1 otherwise;
// throws UsageError before anything renders.
int render(const RenderSettings& settings);

}  // namespace kv::tool
