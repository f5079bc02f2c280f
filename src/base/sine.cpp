#include "base/sine.h"

#include <cmath>

namespace kv {

// Stand-in until the portable implementation lands.
double sine(double x) {
  return std::sin(x);
}
double cosine(double x) {
  return std::cos(x);
}

}  // namespace kv
