#include "sources/tables.h"

#include "base/intmath.h"
#include "base/sine.h"

namespace kv {

uint16_t periodTable[kPitchTableSize];
uint32_t incrementTable[kPitchTableSize];
uint16_t pitchClampTable[65536];
int32_t softClipStorage[2 * kSoftClipMax + 1];
int16_t waveScratch[kWaveSize];
int32_t tableRate = 0;

namespace {

uint32_t randomState = 1;

constexpr double kPi = 3.141592653589793;
constexpr double kSoftClipStep = kPi / 131072.0;
static_assert(kSoftClipStep == 2.3968449810713143e-05);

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

void buildTables(int32_t rate) {
  const double k = 4294967296.0 / rate;
  for (int n = 0; n < kNoteCount - 1; ++n) {
    const double step = (noteFrequencies[n + 1] - noteFrequencies[n]) * 0.01;
    double f = noteFrequencies[n];
    for (int j = 0; j < 100; ++j) {
      const int i = 2400 + 100 * n + j;
      periodTable[i] = wrapU16(truncToInt(44100 / f));
      incrementTable[i] = static_cast<uint32_t>(truncToInt(k * f * 0.5));
      f = f + step;
    }
  }
  for (int i = 0; i < 2400; ++i) {
    incrementTable[i] = incrementTable[i + 2400] >> 2;
    periodTable[i] = wrapU16(4 * periodTable[i + 2400]);
  }
  // Each entry feeds the one an octave above it.
  for (int i = 9600; i < 13200; ++i) {
    incrementTable[i] = 2 * incrementTable[i - 1200];
    periodTable[i] = periodTable[i - 1200] >> 1;
  }
  for (int i = 13200; i < kPitchTableSize; ++i) {
    incrementTable[i] = incrementTable[13199];
    periodTable[i] = periodTable[13199];
  }
  tableRate = rate;

  double angle = 0.0;
  for (int j = 0; j <= kSoftClipMax; ++j) {
    const int32_t v = truncToInt(sine(angle) * 32767.0);
    softClipStorage[kSoftClipMax + j] = v;
    softClipStorage[kSoftClipMax - j] = -v;
    angle = angle + kSoftClipStep;
  }

  for (int i = 0; i < 65536; ++i) {
    pitchClampTable[i] = static_cast<uint16_t>(clamp(i, 10, 29996));
  }
}

void ensureTables() {
  if (tableRate != kTableSampleRate) {
    buildTables(kTableSampleRate);
  }
}

void randomSeed(uint32_t seed) {
  randomState = seed;
}

int32_t randomNext() {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int32_t>((randomState >> 16) & 0x7FFF);
}

}  // namespace kv
