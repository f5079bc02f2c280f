// The plugin's state: the preset's file image exactly, then the plugin's own
// settings in a trailer that ends with a magic word. A blob without that
// trailer is a plain .syn file and loads with the settings at their defaults,
// so any preset file is a state (and readers of .syn files, which ignore bytes
// after the last block, read a state as its preset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv2wav::plugin {

enum class Mode : int32_t { preset = 0, note = 1, pattern = 2 };

struct Settings {
  Mode mode = Mode::preset;  // preset: pattern when the preset's sequence is on
  int32_t accentVelocity = 100;
};

struct State {
  std::vector<uint8_t> preset;  // the .syn file image
  Settings settings;
};

std::vector<uint8_t> encodeState(const State& state);
// Never fails: a trailer that does not parse is taken as part of the preset,
// a setting out of range is replaced by its default.
State decodeState(const uint8_t* bytes, size_t size);

}  // namespace kv2wav::plugin
