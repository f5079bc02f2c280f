/*
 * Derives the limiter's step bound from a percentage and clears its running state.
 */
#include "dsp/slew_limiter.h"

#include "base/intmath.h"

namespace kv {

void SlewLimiter::setAmount(int32_t amount) {
  const int32_t a = clamp<int32_t>(amount, 0, 100);
  const int32_t step = truncToInt(static_cast<double>(100 - a) * 0.01 * 16384.0);
  // Only amount 100 gives 0; 99 gives trunc(163.84) = 163.
  maxStep = step == 0 ? 32 : step;
  enabled = true;
}

void SlewLimiter::reset() {
  state = 0;
  enabled = false;
}

}  // namespace kv
