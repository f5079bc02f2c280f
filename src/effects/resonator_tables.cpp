/*
 * Fills the resonator's coefficient tables from the two formulas; feedback2 depends on the radius
 * alone, so every row rewrites it with the same values.
 */
#include "effects/resonator_tables.h"

#include <cmath>

#include "base/sine.h"

namespace kv {

double resonatorOmega(int r) {
  return (r * 0.01 * 18000.0 + 20.0) * 0.00014247585730565955;
}

double resonatorRadius(int q) {
  // q = 100 gives 100 / 120 + 0.1 = 0.9333, below 1 as stability needs.
  return (0.25 * q + 75.0) * 0.008333333333333333 + 0.1;
}

ResonatorTables::ResonatorTables() {
  for (int r = 0; r < kResonatorSteps; ++r) {
    const double c = cosine(resonatorOmega(r));
    for (int q = 0; q < kResonatorSteps; ++q) {
      const double d = resonatorRadius(q);
      feedback2[q] = -(d * d);
      feedback1[r][q] = 2.0 * c * d;
      // Unity gain at the centre frequency.
      gain[r][q] = std::sqrt(d * (d - 4.0 * (c * c) + 2.0) + 1.0) * (1.0 - d);
    }
  }
}

}  // namespace kv
