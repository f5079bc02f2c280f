// Prints hashes of kv::sine and kv::cosine over the arguments the system uses
// and over wide sweeps, then the C library's own sin on some of them, one value
// a line. sine_check.sh runs this natively and under wine and compares.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

#include "base/intmath.h"
#include "base/sine.h"
#include "sine_sets.h"

namespace {

using kv::sinesets::Hash;
using kv::sinesets::kHalfPi;
using kv::sinesets::kSoftClipStep;
using kv::sinesets::kWaveStep;
using kv::sinesets::Sweep;

void printHash(const char* name, const Hash& h, int count) {
  std::printf("hash %s %d %016" PRIx64 "\n", name, count, h.value());
}

// One line per value: set, index, bit pattern, the truncated 32767 v.
void printLibc(const char* set, int i, double v) {
  std::printf("libc %s %d %016" PRIx64 " %" PRId32 "\n", set, i, std::bit_cast<uint64_t>(v),
              kv::truncToInt(32767.0 * v));
}

}  // namespace

int main() {
  Hash wave;
  for (int i = 0; i < 4096; ++i) {
    wave.add(kv::sine(i * kWaveStep));
  }
  printHash("sine-waveform", wave, 4096);

  Hash softClip;
  double angle = 0.0;
  for (int k = 0; k <= 65535; ++k) {
    softClip.add(kv::sine(angle));
    angle = angle + kSoftClipStep;
  }
  printHash("sine-softclip", softClip, 65536);

  Hash resonator;
  for (int r = 0; r <= 100; ++r) {
    resonator.add(kv::cosine((r * 0.01 * 18000 + 20) * 0.00014247585730565955));
  }
  printHash("cosine-resonator", resonator, 101);

  const double filterRanges[] = {4.0, 20.0, 100.0};
  const char* filterNames[] = {"sine-filter-4", "sine-filter-20", "sine-filter-100"};
  constexpr int kSweep = 1000000;
  Sweep sweep(1);
  for (int r = 0; r < 3; ++r) {
    Hash h;
    for (int i = 0; i < kSweep; ++i) {
      h.add(kv::sine(sweep.next(filterRanges[r]) * kHalfPi));
    }
    printHash(filterNames[r], h, kSweep);
  }

  Hash raw;
  Hash small;
  Hash anyBits;
  int anyCount = 0;
  for (int i = 0; i < kSweep; ++i) {
    const double x = sweep.next(1e6);
    raw.add(kv::sine(x));
    raw.add(kv::cosine(x));
    const double y = sweep.next(1e-3);
    small.add(kv::sine(y));
    small.add(kv::cosine(y));
    const double z = std::bit_cast<double>(sweep.bits());
    if (std::isfinite(z)) {
      anyBits.add(kv::sine(z));
      anyBits.add(kv::cosine(z));
      ++anyCount;
    }
  }
  printHash("sine-cosine-1e6", raw, kSweep);
  printHash("sine-cosine-small", small, kSweep);
  printHash("sine-cosine-any", anyBits, anyCount);

  for (int i = 0; i < 4096; ++i) {
    printLibc("waveform", i, std::sin(i * kWaveStep));
  }
  angle = 0.0;
  for (int k = 0; k <= 65535; ++k) {
    printLibc("softclip", k, std::sin(angle));
    angle = angle + kSoftClipStep;
  }
  Sweep filter(2);
  for (int i = 0; i < 100000; ++i) {
    printLibc("filter-20", i, std::sin(filter.next(20.0) * kHalfPi));
  }
  return 0;
}
