// Sine and cosine that give the same double on every platform and C library.
#pragma once

#include <cstdint>

#include "base/intmath.h"

namespace kv {

double sine(double x);
double cosine(double x);

// truncToInt(32767.0 * sine(x)), the same integer for every x, mostly without
// the cost of the exact sine: inline for the sample loops that call it.
inline int32_t sineToSample(double x) {
  // x = k pi/2 + r: k * kPio2A is exact (33 bits by fewer than 21) and within
  // a factor of two of x, so a is exact; r misses by under 2^-47.
  constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
  constexpr double kRounder = 0x1.8p52;
  constexpr double kPio2A = 0x1.921fb544p+0;
  constexpr double kPio2B = 0x1.0b4611a6p-34;
  if (!(x > -0x1p20 && x < 0x1p20)) {
    return truncToInt(32767.0 * sine(x));
  }
  const double k = (x * kTwoOverPi + kRounder) - kRounder;
  const uint32_t quadrant = static_cast<uint32_t>(truncToInt(k));
  const double a = x - k * kPio2A;
  const double r = a - k * kPio2B;
  const double z = r * r;
  // |r| <= 0.8: the series of sin to r^9 misses by under 2^-28.8, that of cos
  // to r^10 by under 2^-32.7; with the rounding, v is within 2^-28.5 of sin x.
  double v;
  if ((quadrant & 1u) == 0) {
    v = r + r * z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040 + z * (1.0 / 362880))));
  } else {
    v = 1.0 +
        z * (-0.5 + z * (1.0 / 24 + z * (-1.0 / 720 + z * (1.0 / 40320 + z * (-1.0 / 3628800)))));
  }
  v = (quadrant & 2u) != 0 ? -v : v;
  // sine(x) is within an ulp of sin x, so it lies strictly between these
  // bounds (each off by at most half an ulp); rounding and truncation are
  // monotonic, so bounds that truncate alike give its integer. Otherwise,
  // about once in 2,000 calls, it is computed.
  constexpr double kMargin = 0x1p-27;
  const int32_t below = truncToInt(32767.0 * (v - kMargin));
  const int32_t above = truncToInt(32767.0 * (v + kMargin));
  if (below == above) {
    return below;
  }
  return truncToInt(32767.0 * sine(x));
}

}  // namespace kv
