// The output stage's slew limiters of N units side by side: 2N channels in the int32 lanes
// of one register, channel 1 of each unit in lanes 0..N-1 and channel 0 in lanes N..2N-1.
// Integers are exact, so the lanes need only reach SlewLimiter::apply's values, not its
// steps: they do so where it keeps to the range its fast loop runs in (maxStep in 1..16384,
// the state and the inputs signed 16-bit), which holds() checks; elsewhere the caller runs
// the scalar limiter.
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
  using Ints = typename LaneVectors<N>::Ints;

  // maxStep[k]: unit k's, for both of its channels.
  explicit SlewLanes(const int32_t* maxStep) {
    uint64_t m[N];
    int32_t shift[N];
    for (int k = 0; k < N; ++k) {
      p_[k] = p_[N + k] = maxStep[k];
      // n / p as n * m >> shift for 0 <= n < 2^31, as StepDivisor does it; p <= 16384 keeps
      // m = ceil(2^(31 + l) / p) below 2^32, the width of the lanes' multiply.
      const int32_t p = maxStep[k] > 0 ? maxStep[k] : 1;
      const int l = std::bit_width(static_cast<uint32_t>(p) - 1u);
      shift[k] = 31 + l;
      m[k] = ((uint64_t{1} << shift[k]) + static_cast<uint64_t>(p) - 1) / static_cast<uint64_t>(p);
    }
    // The 64-bit halves of a register hold the even int32 lanes, then the odd ones.
    if constexpr (N == 2) {
      // Even lanes: unit 0's two channels; odd lanes: unit 1's.
      mEven_ = (Wide)_mm_set1_epi64x(static_cast<int64_t>(m[0]));
      mOdd_ = (Wide)_mm_set1_epi64x(static_cast<int64_t>(m[1]));
      shiftEven_ = (Wide)_mm_cvtsi32_si128(shift[0]);
      shiftOdd_ = (Wide)_mm_cvtsi32_si128(shift[1]);
    } else {
      // Even lanes: units 0 and 2, twice; odd lanes: units 1 and 3.
      mEven_ = (Wide)_mm256_setr_epi64x(static_cast<int64_t>(m[0]), static_cast<int64_t>(m[2]),
                                        static_cast<int64_t>(m[0]), static_cast<int64_t>(m[2]));
      mOdd_ = (Wide)_mm256_setr_epi64x(static_cast<int64_t>(m[1]), static_cast<int64_t>(m[3]),
                                       static_cast<int64_t>(m[1]), static_cast<int64_t>(m[3]));
      shiftEven_ = (Wide)_mm256_setr_epi64x(shift[0], shift[2], shift[0], shift[2]);
      shiftOdd_ = (Wide)_mm256_setr_epi64x(shift[1], shift[3], shift[1], shift[3]);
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

  // The next state of each lane for the inputs s. In range |delta| * maxStep < 2^30 and
  // (maxStep - k)^2 < 2^31, so no lane wraps.
  Ints apply(Ints& state, Ints s) const {
    const Ints p = load(p_);
    const Ints delta = s - state;
    const Ints negative = delta < Ints{};
    const Ints magnitude = (delta ^ negative) - negative;
    const Ints k = (magnitude * p) >> 15;
    const Ints d = p - k;
    const Ints step = (p - divide(d * d)) & (delta != Ints{});
    state = state + ((step ^ negative) - negative);
    return state;
  }

  static Ints load(const int32_t* from) {
    Ints v;
    __builtin_memcpy(&v, from, sizeof v);
    return v;
  }
  static void store(int32_t* to, Ints v) { __builtin_memcpy(to, &v, sizeof v); }

 private:
  // n / maxStep in each lane, for 0 <= n < 2^31.
  Ints divide(Ints n) const {
    if constexpr (N == 2) {
      const __m128i v = (__m128i)n;
      const __m128i even = _mm_srl_epi64(_mm_mul_epu32(v, (__m128i)mEven_), (__m128i)shiftEven_);
      const __m128i odd =
          _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), (__m128i)mOdd_), (__m128i)shiftOdd_);
      return (Ints)_mm_or_si128(even, _mm_slli_epi64(odd, 32));
    } else {
      const __m256i v = (__m256i)n;
      const __m256i even =
          _mm256_srlv_epi64(_mm256_mul_epu32(v, (__m256i)mEven_), (__m256i)shiftEven_);
      const __m256i odd = _mm256_srlv_epi64(
          _mm256_mul_epu32(_mm256_srli_epi64(v, 32), (__m256i)mOdd_), (__m256i)shiftOdd_);
      return (Ints)_mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
    }
  }

  using Wide = typename LaneVectors<N>::Bits;
  alignas(32) int32_t p_[2 * N];
  Wide mEven_, mOdd_, shiftEven_, shiftOdd_;
};

}  // namespace kv

#endif  // KV2WAV_LANES
