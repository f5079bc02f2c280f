// The takes of plugin_cases.h as a file, for the test host built for another
// platform (the Windows CLAP build under wine): each take's state, events,
// length and transport, and the hash of the frames the render gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace kvtest::plugin {

struct StoredCase {
  std::string name;
  std::vector<uint8_t> state;
  std::vector<HostEvent> events;  // MIDI only
  int64_t frames = 0;
  Transport transport;
  uint64_t hash = 0;  // takeHash of the render's frames as floats
};

// FNV-1a over the bits of the take's floats, left and right in turn.
uint64_t takeHash(const Take& take, int64_t frames);
uint64_t takeHash(const std::vector<int16_t>& interleaved, int64_t frames);

void writeCases(const std::string& path, const std::vector<StoredCase>& cases);
// std::runtime_error for a file that is not one of writeCases'.
std::vector<StoredCase> readCases(const std::string& path);

}  // namespace kvtest::plugin
