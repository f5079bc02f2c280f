// State and playback shared by the wavetable and harmonic oscillators: a
// 4096-entry cycle read by a 32-bit phase stepped twice per sample, an
// optional accumulator 20 index steps sharp, and an exponential glide.
#pragma once

#include <cstdint>

#include "sources/generator.h"
#include "sources/tables.h"

namespace kv {

class TableOscillator : public Generator {
 public:
  int16_t nextSample() override;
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

 protected:
  // Retunes; the looked-up increments are shifted right by octaveDown.
  void retune(uint16_t offset, int octaveDown);
};

}  // namespace kv
