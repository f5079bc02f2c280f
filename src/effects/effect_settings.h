// The effects record of a preset, stored as it is in the file, and the
// settings the effects unit is configured from.
#pragma once

#include <cstdint>

namespace kv {

struct EffectSettings {
  int16_t fxMix = 50;           // wet percentage
  int16_t fxLegacyBalance = 0;  // not read by the effects unit
  int16_t fxDelay = 40;         // echo delay in ticks; half period of the echo-pan
  int16_t fxFeedback = 0;       // echo feedback percentage
  int16_t fxDepth = 0;          // chorus depth percentage
  int16_t fxSweepRange = 0;     // filter sweep range
  int16_t fxPeriod = 0;         // chorus, sweep and wet/dry pan time in ticks
  int16_t fxSpread = 100;       // stereo spread percentage
  int16_t fxFilterMix = 100;    // filter wet percentage
  int16_t fxResonance = 100;    // 0..100
  int16_t fxFrequency = 0;      // 0..100
  int16_t fxPanSweep = 0;
  int16_t fxEchoPan = 0;
  int16_t fxInvert = 0;
  int16_t fxBypass = 0;
  int16_t fxNotch = 0;
  int16_t fxFilterType = 0;  // nonzero: resonator; zero: state-variable
  int16_t fxSpare[30] = {};
};

// Stored sub-record: no padding. That every field sits at its file offset
// is checked against the preset's field lists (preset_layout.h) by the tests.
static_assert(sizeof(EffectSettings) == 94);

}  // namespace kv
