#include "effects/effects_unit.h"

#include "base/intmath.h"
#include "base/timebase.h"
#include "effects/resonator_tables.h"
#include "sources/tables.h"

namespace kv {

namespace {

constexpr double kLineSize = kEffectLineSize;
constexpr int32_t kLastRow = kResonatorSteps - 1;

int32_t resonatorIndex(int32_t v) {
  return clamp<int32_t>(v, 0, kLastRow);
}

}  // namespace

EffectsUnit::EffectsUnit() {
  buildResonatorTables();
}

void EffectsUnit::setFilterAndMix(const EffectParams& block) {
  filterOn = 0;
  filterNotch = 0;
  if (block.fxFilterMix != 0) {
    filterOn = 1;
    if (block.fxNotch != 0) {
      filterNotch = 1;
    }
    filterType = block.fxFilterType;
    filterWet = block.fxFilterMix * 0.01;
    filterDry = 1.0 - filterWet;
    const bool sweep = block.fxSweepRange != 0 && block.fxPeriod != 0;
    // Both filters take frequency and resonance in 0..100: the resonator indexes
    // its tables with them, and outside it the state-variable filter can become
    // unstable and leave inf/NaN in the integrators that carry over to later renders.
    const int32_t frequency = resonatorIndex(block.fxFrequency);
    const int32_t resonance = resonatorIndex(block.fxResonance);
    if (block.fxFilterType == 0) {
      const double g = frequency * 0.01;
      svfF0 = g * g;
      svfDamping = 1.4 - resonance * 0.013999999999999999;
      sweepOn = 0;
      if (sweep) {
        sweepOn = 1;
        sweepLower = 0.0;
        sweepPos = 0.0;
        sweepUpper = block.fxSweepRange * 0.005;
        sweepStep = sweepUpper / (block.fxPeriod * samplesPerTick) * 0.125;
      }
    } else {
      resA = resonatorGain[frequency][resonance];
      resB1 = resonatorFeedback1[frequency][resonance];
      resB2 = resonatorFeedback2[resonance];
      resIndex = resonance;
      sweepOn = 0;
      if (sweep) {
        sweepOn = 1;
        sweepUpper = frequency + block.fxSweepRange;
        if (sweepUpper > 99.0) {
          sweepUpper = 99.0;
        }
        sweepLower = frequency;
        if (sweepLower < 1.0) {
          sweepLower = 1.0;
        }
        sweepPos = sweepLower;
        sweepStep = (sweepUpper - sweepLower) / (block.fxPeriod * samplesPerTick) * 0.125;
      }
    }
  }
  invert = block.fxInvert;
  wetBase = block.fxMix * 0.01;
  dryBase = (100 - block.fxMix) * 0.01;
  dryHalf = dryBase * 0.5;
  spread = block.fxSpread * 0.01;
  wetGain1 = wetBase;
  wetGain0 = wetBase * (1.0 - spread);
  dryGain0 = dryBase;
  dryGain1 = dryBase * (1.0 - spread);
  feedbackOn = 0;
  if (block.fxFeedback != 0) {
    feedbackOn = 1;
    feedback = block.fxFeedback * 0.01;
    feedbackKeep = 1.0 - feedback * 0.5;
  }
}

int EffectsUnit::configure(const EffectParams& block) {
  bypass = block.fxBypass;
  if (bypass != 0) {
    chorusOff = 1;
    return 1;
  }
  setFilterAndMix(block);

  if (block.fxDepth != 0 && block.fxPeriod != 0) {
    chorusReadPos = 0.0;
    chorusWriteIndex = 0;
    chorusRate = 1.0;
    chorusOff = 0;
    const double depth = block.fxDepth * 0.01;
    const double c = depth * depth * 0.5;
    chorusRateMax = 1.0 + c;
    chorusRateMin = 1.0 - c;
    chorusRateStep = ((1.0 + c) - (1.0 - c)) / (block.fxPeriod * samplesPerTick) * -2.0;
  } else {
    chorusOff = 1;
  }

  for (double& slot : echoLine) {
    slot = 0.0;
  }
  // Reduced into the line so that any stored delay keeps both indices inside it.
  const int64_t length = static_cast<int64_t>(block.fxDelay) * truncToInt(samplesPerTick);
  echoLength =
      static_cast<int32_t>(((length % kEffectLineSize) + kEffectLineSize) % kEffectLineSize);
  echoWriteIndex = echoLength;
  echoReadIndex = 0;

  panSweepOn = 0;
  echoPanOn = 0;
  if (block.fxPanSweep != 0 && block.fxPeriod != 0) {
    panSweepOn = 1;
    panPos = 1.0;
    panStep = -2.0 / (block.fxPeriod * samplesPerTick);
  } else if (block.fxEchoPan != 0 && block.fxDelay != 0) {
    echoPanOn = 1;
    panPos = 0.0;
    panStep = -2.0 / (block.fxDelay * samplesPerTick);
  }

  resY1 = 0.0;
  resY2 = 0.0;
  bypass = 0;
  return 1;
}

void EffectsUnit::setOutputStage(int16_t gainPercent, int16_t smoothing) {
  outputGain = gainPercent == 0 ? 1.0 : gainPercent * 0.01;
  smoothingOn = 0;
  if (smoothing != 0) {
    smoothingOn = 1;
    smoother1.setAmount(smoothing);
    smoother0.setAmount(smoothing);
  }
}

// Clamped as a real first, so that values beyond the int32 range land on the
// nearer end; NaN truncates to INT32_MIN and lands on the low end.
int32_t EffectsUnit::outputSample(double v, double g, SlewLimiter& limiter) {
  const double scaled = clamp(v * g, -65535.0, 65535.0);
  const int32_t k = clamp<int32_t>(truncToInt(scaled), -kSoftClipMax, kSoftClipMax);
  int32_t s = softClip(k);
  if (smoothingOn != 0) {
    s = limiter.apply(s);
  }
  return s;
}

uint32_t EffectsUnit::processSample(double x, double stepLevel) {
  const double g = stepLevel * outputGain;
  if (bypass != 0) {
    const uint32_t s = wrapU16(outputSample(x, g, smoother1));
    return s | (s << 16);
  }

  if (panSweepOn != 0) {
    const double c = spread * panPos;
    if (panPos < 0.0) {
      wetGain1 = wetBase;
      dryGain0 = dryBase;
      wetGain0 = (1.0 + c) * wetBase;
      dryGain1 = (1.0 + c) * dryBase;
    } else {
      dryGain1 = dryBase;
      wetGain0 = wetBase;
      dryGain0 = (1.0 - c) * dryBase;
      wetGain1 = (1.0 - c) * wetBase;
    }
    panPos += panStep;
    if (panPos < -1.0 || panPos > 1.0) {
      panStep = -panStep;
    }
  } else if (echoPanOn != 0) {
    const double c = spread * panPos;
    dryGain1 = dryHalf;
    dryGain0 = dryHalf;
    if (panPos < 0.0) {
      wetGain1 = wetBase;
      wetGain0 = (1.0 + c) * wetBase;
    } else {
      wetGain0 = wetBase;
      wetGain1 = (1.0 - c) * wetBase;
    }
    panPos += panStep;
    if (panPos < -1.0 || panPos > 1.0) {
      panStep = -panStep;
      panPos += panStep;
    }
  }

  const double e = echoLine[echoReadIndex];

  double w = e;
  if (chorusOff == 0) {
    chorusLine[chorusWriteIndex] = e;
    chorusWriteIndex = chorusWriteIndex + 1 == kEffectLineSize ? 0 : chorusWriteIndex + 1;
    const int32_t i = truncToInt(chorusReadPos);
    const double frac = chorusReadPos - i;
    const int32_t i1 = i + 1 == kEffectLineSize ? 0 : i + 1;
    w = (1.0 - frac) * chorusLine[i] + frac * chorusLine[i1];
    chorusReadPos += chorusRate;
    if (chorusReadPos >= kLineSize) {
      chorusReadPos -= kLineSize;
    }
    // A depth above 100 % lets the rate go negative; a non-finite rate or a
    // wrap that rounds up to the line size restarts the read at slot 0.
    if (chorusReadPos < 0.0) {
      chorusReadPos += kLineSize;
    }
    if (!(chorusReadPos >= 0.0 && chorusReadPos < kLineSize)) {
      chorusReadPos = 0.0;
    }
    chorusRate += chorusRateStep;
    if (chorusRate <= chorusRateMin || chorusRate >= chorusRateMax) {
      chorusRateStep = -chorusRateStep;
      if (chorusRate < chorusRateMin) {
        chorusRate = chorusRateMin;
      } else if (chorusRate > chorusRateMax) {
        chorusRate = chorusRateMax;
      }
    }
  }

  if (invert != 0) {
    w = -w;
  }

  double f = w;
  if (filterOn != 0) {
    if (filterType != 0) {
      if (sweepOn != 0) {
        sweepPos += sweepStep;
        if (sweepPos >= sweepUpper || sweepPos <= sweepLower) {
          sweepStep = -sweepStep;
        }
        // A short period can carry the position past a turning point by more
        // than one row.
        const int32_t r = resonatorIndex(truncToInt(sweepPos));
        resA = resonatorGain[r][resIndex];
        resB1 = resonatorFeedback1[r][resIndex];
        resB2 = resonatorFeedback2[resIndex];
      }
      const double y = (resB2 * resY2 + resA * w) + resB1 * resY1;
      resY2 = resY1;
      resY1 = y;
      f = filterNotch == 0 ? filterDry * w + filterWet * y : w - filterWet * y;
    } else {
      double frequency = svfF0;
      if (sweepOn != 0) {
        frequency = clamp(svfF0 + sweepPos, 0.0, 1.0);
        sweepPos += sweepStep;
        if (sweepPos >= sweepUpper || sweepPos <= 0.0) {
          sweepStep = -sweepStep;
        }
      }
      svfLow = svfLow + frequency * svfBand;
      svfHigh = w - svfLow - svfDamping * svfBand;
      svfBand = svfBand + frequency * svfHigh;
      f = filterNotch == 0 ? filterWet * svfBand + filterDry * w
                           : filterWet * (svfHigh + svfLow) + filterDry * w;
    }
  }

  const uint32_t channel1 = wrapU16(outputSample(x * dryGain1 + wetGain1 * f, g, smoother1));
  const uint32_t channel0 = wrapU16(outputSample(x * dryGain0 + wetGain0 * f, g, smoother0));

  double u = x;
  if (feedbackOn != 0) {
    u = clamp(x * feedbackKeep + feedback * f, -131072.0, 131072.0);
  }
  echoLine[echoWriteIndex] = u;
  echoWriteIndex = echoWriteIndex + 1 == kEffectLineSize ? 0 : echoWriteIndex + 1;
  echoReadIndex = echoReadIndex + 1 == kEffectLineSize ? 0 : echoReadIndex + 1;

  return channel0 | (channel1 << 16);
}

// Flattened so that the per-sample chain runs inline in the loop.
[[gnu::flatten]] void EffectsUnit::processBlock(const int16_t* in, int32_t n, double stepLevel,
                                                uint32_t* out) {
  for (int32_t i = 0; i < n; ++i) {
    out[i] = processSample(in[i], stepLevel);
  }
}

}  // namespace kv
