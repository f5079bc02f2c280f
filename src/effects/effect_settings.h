// The effects record of a preset, stored as it is in the file, and the
// settings the effects unit is configured from.
#pragma once

#include <cstddef>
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

// Stored sub-record: no padding, every field at its file offset.
static_assert(sizeof(EffectSettings) == 94);
static_assert(offsetof(EffectSettings, fxMix) == 0);
static_assert(offsetof(EffectSettings, fxLegacyBalance) == 2);
static_assert(offsetof(EffectSettings, fxDelay) == 4);
static_assert(offsetof(EffectSettings, fxFeedback) == 6);
static_assert(offsetof(EffectSettings, fxDepth) == 8);
static_assert(offsetof(EffectSettings, fxSweepRange) == 10);
static_assert(offsetof(EffectSettings, fxPeriod) == 12);
static_assert(offsetof(EffectSettings, fxSpread) == 14);
static_assert(offsetof(EffectSettings, fxFilterMix) == 16);
static_assert(offsetof(EffectSettings, fxResonance) == 18);
static_assert(offsetof(EffectSettings, fxFrequency) == 20);
static_assert(offsetof(EffectSettings, fxPanSweep) == 22);
static_assert(offsetof(EffectSettings, fxEchoPan) == 24);
static_assert(offsetof(EffectSettings, fxInvert) == 26);
static_assert(offsetof(EffectSettings, fxBypass) == 28);
static_assert(offsetof(EffectSettings, fxNotch) == 30);
static_assert(offsetof(EffectSettings, fxFilterType) == 32);
static_assert(offsetof(EffectSettings, fxSpare) == 34);

}  // namespace kv
