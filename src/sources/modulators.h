// The low-frequency modulators: a waveform cycle, held or ramped random
// values, and silence. Their period is in ticks, so they follow the tempo.
#pragma once

#include <cstdint>

#include "base/intmath.h"
#include "base/timebase.h"
#include "dsp/random.h"
#include "sources/generator.h"
#include "sources/tables.h"
#include "sources/waveforms.h"

namespace kv {

class WaveLfo : public Generator {
 public:
  // Builds its cycle in scratch; period in ticks of samplesPerTick samples
  // (0 counts as 1); shape and width as for WaveOscillator.
  void configure(WaveScratch& scratch, double samplesPerTick, uint16_t period, uint16_t level,
                 int32_t shape, uint16_t width, int32_t addOctave, int32_t addUpper);
  // The cycle alone built again; the phase runs on.
  void reshape(WaveScratch& scratch, int32_t shape, uint16_t width, int32_t addOctave,
               int32_t addUpper);
  int16_t nextSample();
  void setPitch(uint16_t offset);
  void restart(bool keepPhase);

  uint16_t table[kWaveSize] = {};              // one cycle, excess-32768
  double increment = 0.0;                      // table entries per sample
  double phase = 0.0;                          // 0 <= phase < 4096
  double tickLength = kInitialSamplesPerTick;  // samples per tick of the configuration
};

class RandomLfo : public Generator {
 public:
  // Draws from random; period in ticks of samplesPerTick samples (0 counts as
  // 1); a non-zero smooth ramps between values.
  void configure(Random& random, double samplesPerTick, uint16_t period, int16_t smooth);
  int16_t nextSample();
  void setPitch(uint16_t offset);
  void restart(bool keepPhase);

  int32_t holdLength = 1;                      // samples per value, at least 1
  uint32_t remaining = 0;                      // samples before the next draw
  int16_t smooth = 0;                          // non-zero: ramp towards each new value
  double current = 0.0;                        // -1 <= current < 1; kept across renders
  double slope = 0.0;                          // change of current per sample
  Random* random = nullptr;                    // the engine's generator, set by configure
  double tickLength = kInitialSamplesPerTick;  // samples per tick of the configuration
};

// Stands in while the modulator is off: its output stays 0.
class NullModulator : public Generator {};

// Per-sample path, here so that the engine's sample loop can inline it.
inline int16_t WaveLfo::nextSample() {
  const int32_t i = truncToInt(phase) & (kWaveSize - 1);
  const uint16_t value = table[i];
  phase = phase + increment;
  while (phase >= 4096) {
    phase = phase - 4096;
  }
  return static_cast<int16_t>(value);
}

}  // namespace kv
