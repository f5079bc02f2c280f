#include "effects/slew_limiter.h"

#include "base/intmath.h"

namespace kv {

void SlewLimiter::setAmount(int32_t amount) {
  const int32_t a = clamp<int32_t>(amount, 0, 100);
  const int32_t step = truncToInt(static_cast<double>(100 - a) * 0.01 * 16384.0);
  maxStep = step == 0 ? 32 : step;
  enabled = true;
}

// All steps wrap as 32-bit signed values would; with 16-bit inputs nothing
// comes near the wrap, so this only keeps stray inputs defined.
int32_t SlewLimiter::apply(int32_t s) {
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

void SlewLimiter::reset() {
  state = 0;
  enabled = false;
}

}  // namespace kv
