// State and playback shared by the wavetable and harmonic oscillators: a
// 4096-entry cycle read by a 32-bit phase stepped twice per sample, an
// optional accumulator 20 index steps sharp, and an exponential glide.
#pragma once

#include <cstdint>

#include "base/intmath.h"
#include "sources/generator.h"
#include "sources/tables.h"

namespace kv {

constexpr int kPhaseShift = 20;  // top 12 of 32 phase bits index the table
constexpr int kDetuneSteps = 20;

class TableOscillator : public Generator {
 public:
  int16_t nextSample();
  // time in units of 25 samples.
  void setGlide(uint16_t time);

  int16_t table[kWaveSize] = {};  // one cycle, signed
  uint32_t increment = 0;         // phase step per half sample
  uint32_t phase = 0;             // wraps once per cycle; top 12 bits index table
  uint32_t detuneIncrement = 0;   // phase step of the sharp accumulator
  uint32_t detunePhase = 0;       // wraps once per cycle
  bool detune = false;            // average in the sharp accumulator
  uint32_t glideAccumulator = 0;  // glided pitch index, 16.16
  uint16_t glideTime = 0;         // glide time constant in samples; 0 = off
  uint16_t glideActive = 0;       // glide time used by setPitch; 0 while configure tunes
  uint16_t glidePitch = 0;        // clamped pitch index reached by the glide
  int32_t tunedIndex = -1;        // pitch index the increments were looked up for; -1 none
  const PitchTables* tables = &pitchTables();

 protected:
  // Retunes; the looked-up increments are shifted right by octaveDown.
  void retune(uint16_t offset, int octaveDown);
};

// Per-sample paths, here so that the engine's sample loop can inline them.
inline int16_t TableOscillator::nextSample() {
  if (!detune) {
    phase += increment;
    const int32_t a = table[phase >> kPhaseShift];
    phase += increment;
    const int32_t b = table[phase >> kPhaseShift];
    return static_cast<int16_t>(sar(a + b, 1));
  }
  phase += increment;
  detunePhase += detuneIncrement;
  int32_t sum = table[phase >> kPhaseShift] + table[detunePhase >> kPhaseShift];
  phase += increment;
  detunePhase += detuneIncrement;
  sum += table[phase >> kPhaseShift] + table[detunePhase >> kPhaseShift];
  return static_cast<int16_t>(sar(sum, 2));
}

inline void TableOscillator::retune(uint16_t offset, int octaveDown) {
  uint16_t index;
  if (glideActive == 0) {
    const uint16_t s = wrapU16(static_cast<int32_t>(basePitch) + offset);
    if (s == pitch) {
      return;
    }
    pitch = tables->clamp[s];
    index = pitch;
  } else {
    const uint32_t t = glideActive;
    pitch = wrapU16(static_cast<int32_t>(basePitch) + offset);
    glideAccumulator =
        glideAccumulator + ((static_cast<uint32_t>(pitch) << 16) / t) - glideAccumulator / t;
    glidePitch = tables->clamp[glideAccumulator >> 16];
    index = glidePitch;
  }
  // The increments follow from the index alone, which a glide leaves
  // unchanged for many samples.
  if (index == tunedIndex) {
    return;
  }
  tunedIndex = index;
  // Above 13199 the table is flat, so the last entry stands in past its end.
  const int detuned = clamp(index + kDetuneSteps, 0, kPitchTableSize - 1);
  increment = tables->increment[index] >> octaveDown;
  detuneIncrement = tables->increment[detuned] >> octaveDown;
}

}  // namespace kv
