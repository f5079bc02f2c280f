// Coefficients of the effects unit's two-pole resonator, by frequency row r
// (20 + 180 r Hz at 44.1 kHz) and resonance column q, both 0..100.
#pragma once

namespace kv {

constexpr int kResonatorSteps = 101;

extern double resonatorGain[kResonatorSteps][kResonatorSteps];       // [r][q] input gain
extern double resonatorFeedback1[kResonatorSteps][kResonatorSteps];  // [r][q] first feedback
extern double resonatorFeedback2[kResonatorSteps];                   // [q] second feedback
extern bool resonatorTablesBuilt;

double resonatorOmega(int r);   // centre frequency in radians per sample
double resonatorRadius(int q);  // pole radius, 0.725..0.9333

// Fills the three tables the first time it is called.
void buildResonatorTables();

}  // namespace kv
