/*
 * Derives from the stored settings the coefficients that the sample loop reads. configure ends in
 * setCutoffOffset, which needs baseCutoff, saturate, level and fixedSecondDamping already set and
 * runs again whenever the modulation offset changes. The integrators survive configure; clearState
 * zeroes them.
 */
#include "shaping/filter.h"

#include "base/intmath.h"
#include "base/sine.h"
#include "dsp/soft_clip.h"

namespace kv {

namespace {

constexpr double kPerStep = 0.00392156862745098;  // 1 / 255
constexpr int kDampingSize = 512;

// Resonance steps by table index; the upper half, the two-stage filter's,
// is held below self-oscillation.
struct DampingTable {
  int32_t steps[kDampingSize];
  constexpr DampingTable() : steps() {
    for (int i = 0; i < kDampingSize; ++i) {
      steps[i] = i < 256 ? i : (i - 256 < 228 ? i - 256 : 228);
    }
  }
};
constexpr DampingTable kDamping;

}  // namespace

void Filter::configure(const FilterParams& p) {
  baseCutoff = p.cutoff;
  twoStage = p.twoStage;
  saturate = p.saturate;
  sineOutput = saturate;

  // The limiter clamps the amount, so a stored slew above 100 smooths as 100 does.
  smoother.reset();
  if (p.slew != 0) {
    smoother.setAmount(p.slew);
  }
  fixedSecondDamping = p.fixedSecondDamping;

  if (p.drive != 0) {
    const double r = p.drive * kPerStep;
    driveOn = true;
    // At drive 255, r is about 1: the sine path gets gain 8, the other gain 100 with limits near
    // -3 and 3.
    if (sineOutput) {
      driveGain = 8.0 * r;
    } else {
      const double square = r * r;
      driveGain = 100.0 * square;
      clipHigh = 2.0 * square + 1.0;
      clipLow = -(2.0 * square + 1.0);
    }
  } else {
    driveOn = false;
    sineOutput = false;
  }

  level = p.outputLevel * 0.01;
  stageMixLow = p.lowLevel * kPerStep;
  stageMixBand = p.bandLevel * kPerStep;
  stageMixHigh = p.highLevel * kPerStep;
  lpGain = level * stageMixLow;
  bpGain = level * stageMixBand;
  hpGain = level * stageMixHigh;

  const int index = clamp(p.resonance + (twoStage ? 256 : 0), 0, kDampingSize - 1);
  // Higher steps mean less damping and more resonance: resonance 255 gives about 0.005 with one
  // stage, but about 0.153 with two, where the table stops at 228.
  damping1 = 1.4 - kDamping.steps[index] * 0.00546875;
  damping2 = fixedSecondDamping ? 1.4 : damping1;

  setCutoffOffset(0);
}

void Filter::retune(const FilterParams& params, int16_t offset) {
  // configure resets the smoother and returns the cutoff to offset 0, so both are put back
  // afterwards to keep the output from jumping.
  const int32_t held = smoother.state;
  configure(params);
  smoother.state = held;
  setCutoffOffset(offset);
}

void Filter::setCutoffOffset(int16_t offset) {
  const int32_t c = wrap16(static_cast<int32_t>(baseCutoff) + 2 * static_cast<int32_t>(offset));
  cutoff = static_cast<uint16_t>(clamp<int32_t>(c, 1, 255));
  const double w = cutoff * kPerStep;
  f = w * w;
  fBand = saturate ? w : w * w;
  if (fixedSecondDamping) {
    hpGain = w * w * level * 0.8;
  }
}

void Filter::clearState() {
  low = 0.0;
  band = 0.0;
  high = 0.0;
  low1 = 0.0;
  band1 = 0.0;
  high1 = 0.0;
}

}  // namespace kv
