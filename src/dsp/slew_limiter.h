// Output slew limiter: a parabolic step toward the input, at most maxStep per
// sample. Used per channel by the effects unit and by the voice filter.
#pragma once

#include <bit>
#include <cstdint>

#include "base/intmath.h"

namespace kv {

class SlewLimiter {
 public:
  int32_t state = 0;     // last output sample, signed 16-bit range in use
  int32_t maxStep = 0;   // largest step per sample, 1..16384 once set; 0 = never set
  bool enabled = false;  // set by setAmount; the owner decides whether to apply

  // Larger amounts smooth more: maxStep = trunc((100 - a) * 0.01 * 16384), 32
  // when that is 0. The amount is clamped to 0..100 first so that any stored
  // value gives a maxStep in 1..16384 and the limiter can never overshoot.
  // State is kept: it carries over from the previous render.
  void setAmount(int32_t amount);

  int32_t apply(int32_t s);
  // apply with the division by maxStep done by divide(n), which must give n / maxStep.
  template <typename Divide>
  int32_t apply(int32_t s, const Divide& divide);

  // State 0 and disabled; maxStep stays as it was.
  void reset();
};

// Truncating division by a divisor fixed for a block, as a multiply and a
// shift. With 2^l >= p and m = ceil(2^(31+l) / p), m * p exceeds 2^(31+l) by
// less than p, so m * n >> (31 + l) is exactly n / p for every 0 <= n < 2^31.
// Negative numerators, which 16-bit limiter inputs never give, divide.
class StepDivisor {
 public:
  explicit StepDivisor(int32_t p) : divisor(p) {
    if (p > 0) {
      const int l = std::bit_width(static_cast<uint32_t>(p) - 1u);  // least l with 2^l >= p
      shift = 31 + l;
      multiplier =
          ((uint64_t{1} << shift) + static_cast<uint64_t>(p) - 1) / static_cast<uint64_t>(p);
    }
  }

  int32_t operator()(int32_t n) const {
    if (n < 0) {
      return n / divisor;
    }
    return nonNegative(n);
  }
  // operator() for a numerator known to be 0 or more.
  int32_t nonNegative(int32_t n) const {
    return static_cast<int32_t>((uint64_t{static_cast<uint32_t>(n)} * multiplier) >> shift);
  }

 private:
  int32_t divisor;          // 1.. when used
  uint64_t multiplier = 0;  // m, at most 2^32
  int shift = 0;            // 31 + l
};

inline int32_t SlewLimiter::apply(int32_t s) {
  return apply(s, [p = maxStep](int32_t n) { return n / p; });
}

// All steps wrap as 32-bit signed values would; with 16-bit inputs nothing
// comes near the wrap, so this only keeps stray inputs defined.
template <typename Divide>
inline int32_t SlewLimiter::apply(int32_t s, const Divide& divide) {
  const int32_t p = maxStep;
  if (p <= 0) {
    return state;  // never configured: a step of at most 0
  }
  const int32_t delta = wrap32(static_cast<int64_t>(s) - state);
  if (delta > 0) {
    const int32_t k = sar(wrap32(static_cast<int64_t>(delta) * p), 15);
    const int32_t d = wrap32(static_cast<int64_t>(p) - k);
    const int32_t q = divide(wrap32(static_cast<int64_t>(d) * d));
    state = wrap32(static_cast<int64_t>(state) + p - q);
  } else if (delta < 0) {
    const int32_t k =
        sar(wrap32(-static_cast<int64_t>(wrap32(static_cast<int64_t>(delta) * p))), 15);
    const int32_t d = wrap32(static_cast<int64_t>(p) - k);
    const int32_t q = divide(wrap32(static_cast<int64_t>(d) * d));
    state = wrap32(static_cast<int64_t>(state) + q - p);
  }
  return state;
}

}  // namespace kv
