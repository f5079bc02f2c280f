// The takes that the plugins must play as the offline render does: every
// golden preset with a pattern in pattern mode, and MIDI clips in note mode
// against the tool's `render --midi`. The plugin tests play them in every
// format; write_clap_cases stores them for the test host's other builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace kvtest::plugin {

// Block sizes every take is played at (below 0: sizes from a generator).
inline constexpr int32_t kBlocks[] = {1, 17, 64, 512, 4096, -7};

struct PluginCase {
  std::string name;
  std::vector<uint8_t> state;  // loaded into a fresh instance
  std::vector<HostEvent> events;
  int64_t frames;
  Transport transport;
  std::vector<int16_t> reference;  // interleaved, at least frames frames
};

// The five golden presets whose pattern sounds.
std::vector<PluginCase> patternCases();
// Two presets times three clips, rendered by the tool in dir; std::runtime_error when the tool
// fails.
std::vector<PluginCase> clipCases(const std::string& dir);

// The first frame where the take is not the reference's frames as floats, or -1.
int64_t firstDifference(const Take& take, const std::vector<int16_t>& reference, int64_t frames);

}  // namespace kvtest::plugin
