// Oscillator whose cycle is the sum of sixteen sine harmonics; it sounds one
// octave below a WaveOscillator at the same pitch index and never restarts.
#pragma once

#include <cstdint>

#include "sources/table_oscillator.h"
#include "sources/waveforms.h"

namespace kv {

constexpr int kHarmonicCount = 16;

class HarmonicOscillator : public TableOscillator {
 public:
  // harmonicLevels: levels of harmonics 1..16; when they sum below 1 the
  // first counts as 1. Builds its cycle in scratch. Returns the first
  // harmonic's level in force.
  int16_t configure(WaveScratch& scratch, uint16_t basePitch, uint16_t level,
                    const int16_t* harmonicLevels, int32_t addOctave, int32_t addUpper,
                    int32_t detune);
  void setPitch(uint16_t offset);
};

inline void HarmonicOscillator::setPitch(uint16_t offset) {
  retune(offset, 1);
}

}  // namespace kv
