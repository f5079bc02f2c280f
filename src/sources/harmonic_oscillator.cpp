#include "sources/harmonic_oscillator.h"

#include "base/intmath.h"
#include "sources/tables.h"
#include "sources/waveforms.h"

namespace kv {

int16_t HarmonicOscillator::configure(WaveScratch& scratch, uint16_t base, uint16_t gain,
                                      const int16_t* harmonicLevels, int32_t addOctave,
                                      int32_t addUpper, int32_t detuneFlag) {
  pitch = basePitch = base;
  level = gain;
  output = 0;
  detune = detuneFlag != 0;
  buildSine(scratch);
  for (int j = 0; j < kWaveSize; ++j) {
    table[j] = 0;
  }
  int16_t levels[kHarmonicCount];
  int32_t sum = 0;
  for (int h = 0; h < kHarmonicCount; ++h) {
    levels[h] = harmonicLevels[h];
    sum += levels[h];
  }
  if (sum < 1) {
    levels[0] = 1;
    sum = 1;
  }
  // Negative levels can push the factors past 1; the sums then wrap in 16 bits.
  // Harmonic h reads the sine at h * j: with h & -h the largest power of two in h, the
  // parts repeat negated every 2048 / (h & -h) entries (the sine's second half is its first
  // negated, and truncation is odd), so only the first run is multiplied.
  int32_t parts[kWaveSize];
  for (int h = 1; h <= kHarmonicCount; ++h) {
    const int16_t l = levels[h - 1];
    if (l == 0) {
      continue;
    }
    const double a = static_cast<double>(l) / sum;
    const int run = (kWaveSize / 2) / (h & -h);
    for (int j = 0; j < run; ++j) {
      parts[j] = truncToInt(a * scratch[(h * j) % kWaveSize]);
    }
    for (int j = run; j < kWaveSize; ++j) {
      parts[j] = -parts[j - run];
    }
    for (int j = 0; j < kWaveSize; ++j) {
      table[j] = wrap16(static_cast<int64_t>(table[j]) + parts[j]);
    }
  }
  for (int j = 0; j < kWaveSize; ++j) {
    scratch[j] = table[j];
  }
  if (addOctave != 0) {
    mixOctave(scratch, table);
  }
  if (addUpper != 0) {
    mixCompressed(scratch, table, addOctave != 0 ? 2 : 4);
  }
  phase = detunePhase = 0;
  glideActive = 0;
  forceRetune(*this, 4800);
  glideActive = glideTime;
  return levels[0];
}

}  // namespace kv
