// The argument steps the system feeds to kv::sine and kv::cosine, and the hash
// and sweep that both the native test and the wine cross-check use, so the two
// pin the same values.
#pragma once

#include <bit>
#include <cstdint>
#include <random>

namespace kv::sinesets {

constexpr double kWaveStep = 0.0015339807878856412;
constexpr double kSoftClipStep = 2.3968449810713143e-05;
constexpr double kHalfPi = 1.5707963267948966;

// FNV-1a over the bit patterns, to pin the exact values of whole sets.
class Hash {
 public:
  void add(double v) {
    const uint64_t b = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) {
      h_ = (h_ ^ ((b >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    }
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xcbf29ce484222325ull;
};

// Uniform doubles in [-range, range), the same on every platform.
class Sweep {
 public:
  explicit Sweep(uint64_t seed) : gen_(seed) {}
  double next(double range) { return (static_cast<double>(gen_() >> 11) * 0x1p-52 - 1.0) * range; }
  uint64_t bits() { return gen_(); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace kv::sinesets
