// Sine and cosine that give the same double on every platform and C library.
#pragma once

#include <cstdint>

namespace kv {

double sine(double x);
double cosine(double x);
// truncToInt(32767.0 * sine(x)), the same integer for every x, mostly without
// the cost of the exact sine.
int32_t sineToSample(double x);

}  // namespace kv
