// Coefficients of the effects unit's two-pole resonator, by frequency row r
// (20 + 180 r Hz at 44.1 kHz) and resonance column q, both 0..100.
#pragma once

namespace kv {

constexpr int kResonatorSteps = 101;

struct ResonatorTables {
  ResonatorTables();
  double gain[kResonatorSteps][kResonatorSteps];       // [r][q] input gain
  double feedback1[kResonatorSteps][kResonatorSteps];  // [r][q] first feedback
  double feedback2[kResonatorSteps];                   // [q] second feedback
};

// Built on first use (inside a render, in the library's floating-point mode;
// thread-safe) and never changed.
inline const ResonatorTables& resonatorTables() {
  static const ResonatorTables tables;
  return tables;
}

double resonatorOmega(int r);   // centre frequency in radians per sample
double resonatorRadius(int q);  // pole radius, 0.725..0.9333

}  // namespace kv
