/*
 * Fills the scratch table with one cycle, from the sine table or by stepping a value, and blends
 * that cycle with faster copies of itself. A mix must run after a builder, since it reads the
 * finished scratch table. Of the mixes, mixOctave alone writes its result back there, so a mix
 * that follows builds on it.
 */
#include "sources/waveforms.h"

#include <algorithm>

#include "base/intmath.h"
#include "sources/tables.h"

namespace kv {

namespace {

#include "sources/wave_sines.inc"

struct SineCycle {
  int16_t values[kWaveSize];
  constexpr SineCycle() : values() {
    for (int i = 0; i < kWaveSize; ++i) {
      values[i] = static_cast<int16_t>(truncToInt(32767.0 * kWaveSines[i]));
    }
  }
};

// Built when the library is compiled, like the sines it comes from.
constexpr SineCycle kSineCycle;

// HarmonicOscillator multiplies only part of a harmonic and negates the rest, which relies on this
// symmetry.
constexpr bool secondHalfIsFirstNegated(const SineCycle& c) {
  for (int i = 0; i < kWaveSize / 2; ++i) {
    if (c.values[i + kWaveSize / 2] != -c.values[i]) {
      return false;
    }
  }
  return true;
}
static_assert(secondHalfIsFirstNegated(kSineCycle));

// Mean of two samples, each halved first with an arithmetic shift.
int16_t halfSum(int16_t a, int16_t b) {
  // Halving first keeps the sum within 16 bits but drops both low bits: 3 and 3 give 2.
  return static_cast<int16_t>(sar(a, 1) + sar(b, 1));
}

}  // namespace

void buildPulse(WaveScratch& scratch, uint16_t width) {
  const double g = (width * 0.01) * 4096;
  int32_t n = 0;
  if (g > 0) {
    n = truncToInt(g);
    // Rounds up: width 33 gives 1351.68, so 1352 low entries.
    if (n < g) {
      ++n;
    }
    n = clamp(n, 1, kWaveSize);
  }
  for (int k = 0; k < kWaveSize; ++k) {
    scratch[k] = k < n ? -32767 : 32767;
  }
}

void buildOscillatorRamp(WaveScratch& scratch, uint16_t width) {
  // The step is exact in binary: rising, entry 2048 is 32767 and the jump falls at 2049.
  const double s = 32767 / 2048.0;
  double v = 0.0;
  for (int k = 0; k < kWaveSize; ++k) {
    scratch[k] = wrap16(truncToInt(v));
    if (width >= 50) {
      v = v + s;
      if (v > 32767) {
        v = -32767;
      }
    } else {
      v = v - s;
      if (v < -32767) {
        v = 32767;
      }
    }
  }
}

void buildLfoRamp(WaveScratch& scratch, uint16_t width) {
  // Rising, the last entry is 32752, so the jump comes where the cycle wraps, not midway.
  const double s = 65535 / 4096.0;
  if (width < 50) {
    double v = -32767.0;
    for (int k = 0; k < kWaveSize; ++k) {
      scratch[k] = wrap16(truncToInt(v));
      v = v + s;
      if (v > 32767) {
        v = 32767;
      }
    }
  } else {
    double v = 32767.0;
    for (int k = 0; k < kWaveSize; ++k) {
      scratch[k] = wrap16(truncToInt(v));
      v = v - s;
      if (v < -32767) {
        v = -32767;
      }
    }
  }
}

void buildBlend(WaveScratch& scratch, uint16_t width) {
  const double g = (width - 49) * 0.02;
  const double h = width * 0.02;
  double t = 0.0;
  double d = 1 / 1024.0;
  for (int i = 0; i < kWaveSize; ++i) {
    const double sn = kWaveSines[i];
    double x;
    if (width >= 50) {
      x = 32767.0 * (sn * g + (1 - g) * t);
    } else {
      x = 32767.0 * ((1 - h) * (t - (sn - t)) + h * t);
    }
    // Widths of 100 and more overshoot near the peaks; keep the cycle within
    // the ±32767 every consumer expects.
    scratch[i] = static_cast<int16_t>(truncToInt(clamp(x, -32767.0, 32767.0)));
    t = t + d;
    // Undoes the step at a turn, so entries 1023 and 1024 both hold 1023/1024.
    if (t <= -1 || t >= 1) {
      d = -d;
      t = t + d;
    }
  }
}

void buildSine(WaveScratch& scratch) {
  std::copy(kSineCycle.values, kSineCycle.values + kWaveSize, scratch);
}

void mixOctave(WaveScratch& scratch, int16_t* table) {
  for (int k = 0; k < kWaveSize; ++k) {
    // Entry 3000 needs scratch entry 1904, which an in-place mix would already have changed.
    table[k] = halfSum(scratch[k], scratch[(2 * k) % kWaveSize]);
  }
  for (int k = 0; k < kWaveSize; ++k) {
    scratch[k] = table[k];
  }
}

void mixThird(WaveScratch& scratch, int16_t* table) {
  for (int k = 0; k < kWaveSize; ++k) {
    // 3 × 1366 is 4098, so the third copy ends two entries early; the highest index read is 4095.
    table[k] = halfSum(scratch[k], scratch[3 * (k % 1366)]);
  }
}

// Leaves scratch unchanged. After mixOctave it holds frequencies 1 and 2, so factor 2 adds 2 and
// 4.
void mixCompressed(WaveScratch& scratch, int16_t* table, int factor) {
  for (int i = 0; i < kWaveSize; ++i) {
    table[i] = halfSum(scratch[i], scratch[(factor * i) % kWaveSize]);
  }
}

void buildShape(WaveScratch& scratch, int32_t shape, uint16_t width, Ramp ramp) {
  switch (shape) {
    case 0:
      buildPulse(scratch, width);
      break;
    case 1:
      if (ramp == Ramp::kOscillator) {
        buildOscillatorRamp(scratch, width);
      } else {
        buildLfoRamp(scratch, width);
      }
      break;
    case 2:
      buildBlend(scratch, width);
      break;
    default:
      break;
  }
}

}  // namespace kv
