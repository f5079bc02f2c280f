// Output slew limiter: a parabolic step toward the input, at most maxStep per
// sample. Used per channel by the effects unit and by the voice filter.
#pragma once

#include <cstdint>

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

}  // namespace kv
