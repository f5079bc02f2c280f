// Output slew limiter: a parabolic step toward the input, at most maxStep per
// sample. Used per channel by the effects unit and by the voice filter.
#pragma once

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

  // State 0 and disabled; maxStep stays as it was.
  void reset();
};

// All steps wrap as 32-bit signed values would; with 16-bit inputs nothing
// comes near the wrap, so this only keeps stray inputs defined.
inline int32_t SlewLimiter::apply(int32_t s) {
  const int32_t p = maxStep;
  if (p <= 0) {
    return state;  // never configured: a step of at most 0
  }
  const int32_t delta = wrap32(static_cast<int64_t>(s) - state);
  if (delta > 0) {
    const int32_t k = sar(wrap32(static_cast<int64_t>(delta) * p), 15);
    const int32_t d = wrap32(static_cast<int64_t>(p) - k);
    const int32_t q = wrap32(static_cast<int64_t>(d) * d) / p;
    state = wrap32(static_cast<int64_t>(state) + p - q);
  } else if (delta < 0) {
    const int32_t k =
        sar(wrap32(-static_cast<int64_t>(wrap32(static_cast<int64_t>(delta) * p))), 15);
    const int32_t d = wrap32(static_cast<int64_t>(p) - k);
    const int32_t q = wrap32(static_cast<int64_t>(d) * d) / p;
    state = wrap32(static_cast<int64_t>(state) + q - p);
  }
  return state;
}

}  // namespace kv
