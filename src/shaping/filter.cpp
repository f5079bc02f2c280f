#include "shaping/filter.h"

#include "base/intmath.h"
#include "base/sine.h"
#include "sources/tables.h"

namespace kv {

namespace {

constexpr double kPerStep = 0.00392156862745098;  // 1 / 255
constexpr int kDampingSize = 512;

// Upper half: the two-stage filter's resonance, held below self-oscillation.
int32_t dampingTable[kDampingSize];
bool dampingBuilt = false;

void buildDampingTable() {
  for (int i = 0; i < kDampingSize; ++i) {
    dampingTable[i] = i < 256 ? i : (i - 256 < 228 ? i - 256 : 228);
  }
  dampingBuilt = true;
}

}  // namespace

void Filter::configure(int16_t cutoffIn, uint16_t, uint16_t resonance, uint16_t lowLevel,
                       uint16_t bandLevel, uint16_t highLevel, uint16_t slew, uint16_t drive,
                       int16_t twoStageIn, int16_t, int16_t saturateIn, uint16_t outputLevel,
                       int16_t fixedSecondDampingIn) {
  baseCutoff = cutoffIn;
  if (!dampingBuilt) {
    buildDampingTable();
  }
  twoStage = twoStageIn != 0;
  saturate = saturateIn != 0;
  sineOutput = saturate;

  // The limiter clamps the amount, so a stored slew above 100 smooths as 100 does.
  smoother.reset();
  if (slew != 0) {
    smoother.setAmount(slew);
  }
  fixedSecondDamping = fixedSecondDampingIn != 0;

  if (drive != 0) {
    const double r = drive * kPerStep;
    driveOn = true;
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

  level = outputLevel * 0.01;
  stageMixLow = lowLevel * kPerStep;
  stageMixBand = bandLevel * kPerStep;
  stageMixHigh = highLevel * kPerStep;
  lpGain = level * stageMixLow;
  bpGain = level * stageMixBand;
  hpGain = level * stageMixHigh;

  const int index = clamp(resonance + (twoStage ? 256 : 0), 0, kDampingSize - 1);
  damping1 = 1.4 - dampingTable[index] * 0.00546875;
  damping2 = fixedSecondDamping ? 1.4 : damping1;

  setCutoffOffset(0);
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
