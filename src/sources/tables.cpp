#include "sources/tables.h"

#include "base/intmath.h"

namespace kv {

namespace {

// 2^(1/12) by Newton's method on x^12 = 2: only correctly rounded operations,
// so every platform gets the same double.
constexpr double semitoneRatio() {
  double x = 1.06;
  for (int i = 0; i < 8; ++i) {
    double p = 1.0;
    for (int k = 0; k < 11; ++k) {
      p = p * x;
    }
    x = x - (p * x - 2.0) / (12.0 * p);
  }
  return x;
}

// Nearest multiple of 0.01 to 440 × 2^((n − 57)/12). The exact values lie at
// least 1.7e-7 (relative) from a rounding boundary, far beyond the error of
// this double computation, so the rounding is the exact rule's.
constexpr double noteFrequency(int n) {
  int m = n - 57;
  double x = 44000.0;
  while (m < 0) {
    m += 12;
    x = x * 0.5;
  }
  while (m >= 12) {
    m -= 12;
    x = x * 2.0;
  }
  const double r = semitoneRatio();
  for (int k = 0; k < m; ++k) {
    x = x * r;
  }
  return truncToInt(x + 0.5) / 100.0;
}

struct NoteFrequencyTable {
  double f[kNoteCount];
  constexpr NoteFrequencyTable() : f() {
    for (int n = 0; n < kNoteCount; ++n) {
      f[n] = noteFrequency(n);
    }
  }
};

constexpr NoteFrequencyTable kNoteFrequencies;
static_assert(kNoteFrequencies.f[0] == 16.35 && kNoteFrequencies.f[64] == 659.26 &&
              kNoteFrequencies.f[72] == 1046.5);

}  // namespace

const double (&noteFrequencies)[kNoteCount] = kNoteFrequencies.f;

constexpr PitchTables::PitchTables() : period(), increment(), clamp() {
  const double k = 4294967296.0 / kTableSampleRate;
  for (int n = 0; n < kNoteCount - 1; ++n) {
    const double step = (noteFrequencies[n + 1] - noteFrequencies[n]) * 0.01;
    double f = noteFrequencies[n];
    for (int j = 0; j < 100; ++j) {
      const int i = 2400 + 100 * n + j;
      period[i] = wrapU16(truncToInt(44100 / f));
      increment[i] = static_cast<uint32_t>(truncToInt(k * f * 0.5));
      f = f + step;
    }
  }
  for (int i = 0; i < 2400; ++i) {
    increment[i] = increment[i + 2400] >> 2;
    period[i] = wrapU16(4 * period[i + 2400]);
  }
  // Each entry feeds the one an octave above it.
  for (int i = 9600; i < 13200; ++i) {
    increment[i] = 2 * increment[i - 1200];
    period[i] = period[i - 1200] >> 1;
  }
  for (int i = 13200; i < kPitchTableSize; ++i) {
    increment[i] = increment[13199];
    period[i] = period[13199];
  }
  for (int i = 0; i < 65536; ++i) {
    clamp[i] = static_cast<uint16_t>(kv::clamp(i, 10, 29996));
  }
}

constinit const PitchTables kPitchTables;

}  // namespace kv
