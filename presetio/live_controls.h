// The live parameters as a musician reads them: for each, the label, group and
// unit that the page's sliders and the plugin editor's knobs show, the range a
// control covers, and the text of a value. Both fronts take them from here so
// that they read alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::presetio {

// How a stored value reads.
enum class ValueDisplay : uint8_t {
  ofFull,        // 0..255 as a percentage of 255
  percent,       // the stored number is the percentage
  time,          // ticks as ms at the tempo, as s from a second on
  rate,          // a period in ticks as Hz at the tempo
  cents,         // semitones and cents
  twelveCents,   // steps of 12 cents, as semitones and cents
  glide,         // steps of 25 samples, as time
  accentGain,    // 64ths added to the level, as dB
  accentCutoff,  // 2/255 steps of the cutoff range, as a percentage
  velocity,
};

struct LiveControl {
  const char* path;   // the field path, or a parameter of the live render alone ("live.…")
  const char* group;  // "Oscillators", "Modulator", "Envelopes", "Filter", "Effects", "Output"
  const char* row;    // within its group ("Osc 1", "Amplitude"), or ""
  const char* label;  // "cutoff"
  const char* unit;   // the unit its text reads in: "%", "ms", "Hz", "st", "dB"…
  ValueDisplay display;
  int32_t min;  // the range the control covers, the live parameter's
  int32_t max;
};

// Every live parameter once, in the order the signal flows (the page's order).
const std::vector<LiveControl>& liveControls();

// Null for a path that is not a live parameter.
const LiveControl* liveControl(std::string_view path);

// The value as it reads at a tempo (BPM; one below 1 reads as 120): "50 %",
// "240 ms", "1.25 s", "2.08 Hz", "−12 st 50 c", "+3.5 dB", "velocity 100".
std::string liveValueText(const LiveControl& control, int32_t value, int32_t tempo);

}  // namespace kv::presetio
