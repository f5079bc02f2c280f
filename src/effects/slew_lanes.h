// The output stage's slew limiters of N units side by side: 2N channels in int32 lanes, by
// pairs of units: units 2j and 2j + 1 in lanes 4j..4j + 3, channel 1 of each, then channel
// 0 (slot()), so that the even lanes of each 128 bits hold one unit and the odd ones the
// other. Integers are exact, so the lanes need only reach SlewLimiter::apply's values, not
// its steps: they do so where it keeps to the range its fast loop runs in (maxStep in
// 1..16384, the state and the inputs signed 16-bit), which holds() checks; elsewhere the
// caller runs the scalar limiter.
#pragma once

#include <bit>
#include <cstdint>

#include "base/lanes.h"
#include "dsp/slew_limiter.h"

#ifdef KV2WAV_LANES

namespace kv {

template <int N>
class SlewLanes {
 public:
  // The lanes of one register: 8 with AVX2, else 4 (one pair of units).
#ifdef __AVX2__
  static constexpr int kPartLanes = 2 * N < 8 ? 2 * N : 8;
#else
  static constexpr int kPartLanes = 4;
#endif
  static constexpr int kParts = 2 * N / kPartLanes;
  using Part = typename RegisterOf<kPartLanes / 2>::Ints;

  // The lane of a unit's channel (1 or 0).
  static constexpr int slot(int unit, int channel) {
    return unit / 2 * 4 + (channel == 1 ? 0 : 2) + unit % 2;
  }

  // maxStep[k]: unit k's, for both of its channels.
  explicit SlewLanes(const int32_t* maxStep) {
    uint64_t m[N];
    int64_t shift[N];
    for (int k = 0; k < N; ++k) {
      p_[slot(k, 1)] = p_[slot(k, 0)] = maxStep[k];
      // n / p as n * m >> shift for 0 <= n < 2^31, as StepDivisor does it; p <= 16384 keeps
      // m = ceil(2^(31 + l) / p) below 2^32, the width of the lanes' multiply.
      const int32_t p = maxStep[k] > 0 ? maxStep[k] : 1;
      const int l = std::bit_width(static_cast<uint32_t>(p) - 1u);
      shift[k] = 31 + l;
      m[k] = ((uint64_t{1} << shift[k]) + static_cast<uint64_t>(p) - 1) / static_cast<uint64_t>(p);
    }
    // The 64-bit products of each 128 bits: the even lanes, unit 2j's two channels; the odd
    // ones, unit 2j + 1's.
    for (int j = 0; j < N / 2; ++j) {
      for (int h = 0; h < 2; ++h) {
        even_[2 * j + h] = static_cast<int64_t>(m[2 * j]);
        odd_[2 * j + h] = static_cast<int64_t>(m[2 * j + 1]);
        evenShift_[2 * j + h] = shift[2 * j];
        oddShift_[2 * j + h] = shift[2 * j + 1];
      }
    }
  }

  // Whether every lane is in the range where apply gives SlewLimiter::apply's values.
  bool holds(const int32_t* state) const {
    for (int c = 0; c < 2 * N; ++c) {
      if (!(p_[c] >= 1 && p_[c] <= 16384 && state[c] >= -32768 && state[c] <= 32767)) {
        return false;
      }
    }
    return true;
  }

  // The inputs of one sample, 2N lanes at slot(), replaced by the limiters' outputs; the
  // states follow.
  void apply(Part* state, int32_t* lanes) const {
    for (int j = 0; j < kParts; ++j) {
      Part s;
      __builtin_memcpy(&s, lanes + j * kPartLanes, sizeof s);
      state[j] = step(state[j], s, j);
      __builtin_memcpy(lanes + j * kPartLanes, &state[j], sizeof s);
    }
  }

 private:
  // In range |delta| < 2^16 and maxStep <= 2^14, so |delta| * maxStep < 2^30, and
  // d = maxStep - k lies in -32767..16384, so d * d < 2^30: no lane wraps, and both products
  // are exact from 16-bit multiplies, which SSE2, without a 32-bit one, does quicker.
  Part step(Part state, Part s, int j) const {
    Part p;
    __builtin_memcpy(&p, p_ + j * kPartLanes, sizeof p);
    const Part delta = s - state;
    const Part d = p - (product(magnitude(delta), p) >> 15);
    return state + signOf(delta, p - divide(square(d), j));
  }

  static Part magnitude(Part a) {
#ifdef __SSSE3__
    if constexpr (kPartLanes == 8) {
      return (Part)_mm256_abs_epi32((__m256i)a);
    } else {
      return (Part)_mm_abs_epi32((__m128i)a);
    }
#else
    const Part negative = a < Part{};
    return (a ^ negative) - negative;
#endif
  }

  // a's sign times b: b, -b or 0.
  static Part signOf(Part a, Part b) {
#ifdef __SSSE3__
    if constexpr (kPartLanes == 8) {
      return (Part)_mm256_sign_epi32((__m256i)b, (__m256i)a);
    } else {
      return (Part)_mm_sign_epi32((__m128i)b, (__m128i)a);
    }
#else
    const Part negative = a < Part{};
    return ((b & (a != Part{})) ^ negative) - negative;
#endif
  }

  // a * b for a < 2^16 and b < 2^15, both 0 above 16 bits.
  static Part product(Part a, Part b) {
#ifdef __SSE4_1__
    return a * b;
#else
    const __m128i x = (__m128i)a, y = (__m128i)b;
    return (Part)_mm_or_si128(_mm_mullo_epi16(x, y), _mm_slli_epi32(_mm_mulhi_epu16(x, y), 16));
#endif
  }

  // a * a for a in the signed 16-bit range.
  static Part square(Part a) {
#ifdef __SSE4_1__
    return a * a;
#else
    const __m128i low = (__m128i)(a & 0xFFFF);  // a as 16 bits, 0 above them
    return (Part)_mm_madd_epi16(low, low);
#endif
  }

  // n / maxStep in each lane of part j, for 0 <= n < 2^31.
  Part divide(Part n, int j) const {
    if constexpr (kPartLanes == 8) {
#ifdef __AVX2__
      const __m256i v = (__m256i)n;
      const __m256i even =
          _mm256_srlv_epi64(_mm256_mul_epu32(v, wide(even_ + 4 * j)), wide(evenShift_ + 4 * j));
      const __m256i odd = _mm256_srlv_epi64(
          _mm256_mul_epu32(_mm256_srli_epi64(v, 32), wide(odd_ + 4 * j)), wide(oddShift_ + 4 * j));
      return (Part)_mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
#endif
    } else {
      // One count for the two 64-bit products of each parity: they are one unit's.
      const __m128i v = (__m128i)n;
      const __m128i even = _mm_srl_epi64(_mm_mul_epu32(v, narrow(even_, j)), narrow(evenShift_, j));
      const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), narrow(odd_, j)),
                                        narrow(oddShift_, j));
      return (Part)_mm_or_si128(even, _mm_slli_epi64(odd, 32));
    }
  }

  static __m128i narrow(const int64_t* of, int pair) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(of + 2 * pair));
  }
#ifdef __AVX2__
  static __m256i wide(const int64_t* of) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(of));
  }
#endif

  alignas(32) int32_t p_[2 * N];
  // Two 64-bit values for each pair of units, one for each half of its 128 bits.
  alignas(32) int64_t even_[N], odd_[N];  // the multipliers
  alignas(32) int64_t evenShift_[N], oddShift_[N];
};

}  // namespace kv

#endif  // KV2WAV_LANES
