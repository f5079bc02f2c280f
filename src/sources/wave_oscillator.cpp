/*
 * Builds the wave oscillator's cycle from a shape and optional harmonic mixes, then tunes it and
 * lines up its two phases.
 */
#include "sources/wave_oscillator.h"

#include "sources/tables.h"
#include "sources/waveforms.h"

namespace kv {

void WaveOscillator::configure(WaveScratch& scratch, uint16_t base, uint16_t gain, int32_t shape,
                               uint16_t width, int32_t addOctave, int32_t addUpper,
                               int32_t detuneFlag) {
  pitch = basePitch = base;
  level = gain;
  output = 0;
  detune = detuneFlag != 0;
  reshape(scratch, shape, width, addOctave, addUpper);
  detunePhase = phase;
  // With glideActive at 0, retune takes the pitch directly; the glide comes on only after tuning.
  glideActive = 0;
  forceRetune(*this, 4800);
  glideActive = glideTime;
}

void WaveOscillator::reshape(WaveScratch& scratch, int32_t shape, uint16_t width, int32_t addOctave,
                             int32_t addUpper) {
  buildShape(scratch, shape, width, Ramp::kOscillator);
  for (int k = 0; k < kWaveSize; ++k) {
    table[k] = scratch[k];
  }
  if (addOctave != 0) {
    mixOctave(scratch, table);
  }
  // After mixOctave the scratch table holds the octave mix, so with both flags this builds on it.
  if (addUpper != 0) {
    mixThird(scratch, table);
  }
}

void WaveOscillator::restart(bool keepPhase) {
  if (keepPhase) {
    detunePhase = phase;
  } else {
    phase = detunePhase = 0;
  }
}

}  // namespace kv
