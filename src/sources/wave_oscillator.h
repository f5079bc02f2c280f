// Oscillator playing a pulse, ramp or sine-triangle cycle, optionally mixed
// with its octave and third harmonic.
#pragma once

#include <cstdint>

#include "sources/table_oscillator.h"
#include "sources/waveforms.h"

namespace kv {

class WaveOscillator : public TableOscillator {
 public:
  // shape 0 pulse, 1 ramp, 2 sine-triangle blend, else the last built cycle;
  // width normally 0..100; the flags count when non-zero.
  // Builds its cycle in scratch.
  void configure(WaveScratch& scratch, uint16_t basePitch, uint16_t level, int32_t shape,
                 uint16_t width, int32_t addOctave, int32_t addUpper, int32_t detune);
  // The cycle alone built again; phase and pitch run on.
  void reshape(WaveScratch& scratch, int32_t shape, uint16_t width, int32_t addOctave,
               int32_t addUpper);
  void setPitch(uint16_t offset);
  void restart(bool keepPhase);
};

inline void WaveOscillator::setPitch(uint16_t offset) {
  retune(offset, 0);
}

}  // namespace kv
