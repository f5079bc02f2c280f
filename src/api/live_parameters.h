// The fields a player changes while the live render runs: their names (the
// field paths of the preset's JSON form), units, useful ranges, and the part
// of the voice that takes a change.
#pragma once

#include <cstdint>

namespace kv {

struct Preset;

enum class LivePart : uint8_t {
  filter,
  ampEnvelope,
  pitchEnvelope,
  filterEnvelope,
  oscillator1,
  oscillator2,
  oscillator3,
  modulator,
  effects,
  output,
  accents,
  accentVelocity,  // the live render's own threshold, not a preset field
};

struct LiveParameter {
  const char* name;
  const char* unit;
  int32_t minimum;
  int32_t maximum;
  LivePart part;
  int16_t* (*field)(Preset& preset);  // null for accentVelocity
};

constexpr int32_t kDefaultAccentVelocity = 100;  // the MIDI reader's

int32_t liveParameterCount();
// null outside 0..liveParameterCount() - 1.
const LiveParameter* liveParameter(int32_t index);
// The value of a fresh record's field (accentVelocity: its default).
int32_t liveParameterDefault(const LiveParameter& parameter);

}  // namespace kv
