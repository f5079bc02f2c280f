// Sine and cosine that give the same double on every platform and C library.
#pragma once

namespace kv {

double sine(double x);
double cosine(double x);

}  // namespace kv
