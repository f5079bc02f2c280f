#include "effects/effects_unit.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/flags.h"
#include "base/intmath.h"
#include "dsp/soft_clip.h"
#include "effects/resonator_tables.h"
#include "platform/cpu_path.h"

namespace kv {

namespace {

constexpr double kLineSize = kEffectLineSize;
constexpr int32_t kLastRow = kResonatorSteps - 1;
constexpr int32_t kSpan = 256;  // samples per pass of the block loop
constexpr double kInfinity = std::numeric_limits<double>::infinity();

int32_t resonatorIndex(int32_t v) {
  return clamp<int32_t>(v, 0, kLastRow);
}

}  // namespace

void EffectsUnit::setFilterAndMix(const EffectSettings& block, double samplesPerTick) {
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
      const ResonatorTables& resonator = resonatorTables();
      resA = resonator.gain[frequency][resonance];
      resB1 = resonator.feedback1[frequency][resonance];
      resB2 = resonator.feedback2[resonance];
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

void EffectsUnit::configure(const EffectSettings& block, double samplesPerTick) {
  bypass = block.fxBypass;
  if (bypass != 0) {
    chorusOff = 1;
    return;
  }
  configureSettings(block, samplesPerTick);
  echoWriteIndex = 0;
  echoReadIndex = 0;
  clearEchoAhead();
  resY1 = 0.0;
  resY2 = 0.0;
  bypass = 0;
}

void EffectsUnit::configureSettings(const EffectSettings& block, double samplesPerTick) {
  setFilterAndMix(block, samplesPerTick);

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

  // Reduced into the line so that any stored delay keeps both indices inside it.
  const int64_t length = static_cast<int64_t>(block.fxDelay) * truncToInt(samplesPerTick);
  echoLength =
      static_cast<int32_t>(((length % kEffectLineSize) + kEffectLineSize) % kEffectLineSize);
  echoRing = echoLength == 0 ? kEffectLineSize : echoLength;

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
}

namespace {

// step with its magnitude from fresh and its direction from running.
double directed(double running, double fresh) {
  return (running < 0.0) == (fresh < 0.0) ? fresh : -fresh;
}

}  // namespace

void EffectsUnit::retune(const EffectSettings& block, double samplesPerTick) {
  if (bypass != 0 || block.fxBypass != 0) {
    return;
  }
  const int32_t wasChorusOff = chorusOff;
  const double readPos = chorusReadPos, rate = chorusRate, rateStep = chorusRateStep;
  const int32_t chorusWrite = chorusWriteIndex;
  // A filter switched on sweeps from where configure starts it, whatever an earlier
  // render left of its sweep.
  const int32_t wasSweepOn = filterOn != 0 ? sweepOn : 0;
  const double sweepAt = sweepPos, sweepDelta = sweepStep;
  const int32_t wasPan = panSweepOn != 0 ? 1 : (echoPanOn != 0 ? 2 : 0);
  const double pan = panPos, panDelta = panStep;
  const int32_t ring = echoRing, write = echoWriteIndex;
  const double y1 = resY1, y2 = resY2;
  const int32_t oldType = filterType;

  configureSettings(block, samplesPerTick);

  if (chorusOff == 0 && wasChorusOff == 0) {
    chorusReadPos = readPos;
    chorusWriteIndex = chorusWrite;
    chorusRate = clamp(rate, chorusRateMin, chorusRateMax);
    chorusRateStep = directed(rateStep, chorusRateStep);
  }
  if (sweepOn != 0 && wasSweepOn != 0 && filterType == oldType) {
    sweepPos = clamp(sweepAt, sweepLower, sweepUpper);
    sweepStep = directed(sweepDelta, sweepStep);
  }
  const int32_t nowPan = panSweepOn != 0 ? 1 : (echoPanOn != 0 ? 2 : 0);
  if (nowPan != 0 && nowPan == wasPan) {
    panPos = clamp(pan, -1.0, 1.0);
    panStep = directed(panDelta, panStep);
  }
  if (filterType == oldType) {
    resY1 = y1;
    resY2 = y2;
  }
  // The echo keeps what its line holds; a longer ring first clears the slots
  // it takes on, a shorter one wraps the write position into itself.
  if (echoRing > ring) {
    const int32_t from = std::max(ring, echoDirtyLow);
    const int32_t to = std::min(echoRing, echoDirtyHigh);
    if (from < to) {
      std::fill(echoLine.slots() + from, echoLine.slots() + to, 0.0);
    }
  }
  echoWriteIndex = write % echoRing;
  echoReadIndex = echoWriteIndex;
}

// A render reads each slot of its ring before it writes it.
void EffectsUnit::clearEchoAhead() {
  const int32_t ahead = echoRing;
  const int32_t end = std::min(echoDirtyHigh, ahead);
  if (echoDirtyLow < end) {
    std::fill(echoLine.slots() + echoDirtyLow, echoLine.slots() + end, 0.0);
  }
  if (ahead >= echoDirtyHigh) {
    echoDirtyLow = kEffectLineSize;
    echoDirtyHigh = 0;
  } else {
    echoDirtyLow = std::max(echoDirtyLow, ahead);
  }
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

namespace {

constexpr bool fixedOr(EffectsUnit::Fix f, bool field) {
  return f == EffectsUnit::Fix::any ? field : f == EffectsUnit::Fix::on;
}

// Clamped as a real at the top and as an integer at the bottom, so that values
// beyond the int32 range land on the nearer end and NaN, as INT32_MIN, on the
// low end. kInside: the caller knows v * g lies strictly between -65536 and
// 65536, where neither clamp changes the index.
template <bool kInside = false>
inline int32_t clippedSample(double v, double g, const SoftClipTable& clip) {
  const double scaled = v * g;
  int32_t k;
  if constexpr (kInside) {
    k = truncToInt(scaled);
  } else {
    const double high = scaled > 65535.0 ? 65535.0 : scaled;
    const int32_t t = truncToInt(high);
    k = t < -kSoftClipMax ? -kSoftClipMax : t;
  }
  return clip.values[kSoftClipMax + static_cast<std::ptrdiff_t>(k)];
}

template <bool kInside = false, typename Divide>
inline int32_t outputSample(double v, double g, bool smoothing, SlewLimiter& limiter,
                            const Divide& divide, const SoftClipTable& clip) {
  int32_t s = clippedSample<kInside>(v, g, clip);
  if (smoothing) {
    s = limiter.apply(s, divide);
  }
  return s;
}

// One channel's limiter over a span, apart from the other's: the two
// recurrences are independent, and alone each keeps its constants in registers.
// With the state and the inputs in the signed 16-bit range and maxStep at most
// 16384, k = |delta| * maxStep >> 15 is at most 32767, so d = maxStep - k and
// d * d stay below 2^31; and each step, 2k - k * k / maxStep, lies between 0 and
// |delta|, so the state stays in range.
inline bool stepsInRange(const SlewLimiter& l) {
  return l.maxStep <= 16384 && l.state >= -32768 && l.state <= 32767;
}

// inRange: stepsInRange(limiter) held at the start of the block.
inline void limitSpan(int32_t* s, int32_t m, SlewLimiter& limiter, const StepDivisor& divide,
                      bool inRange) {
  SlewLimiter l = limiter;
  if (l.maxStep <= 0) {
    std::fill(s, s + m, l.state);  // never configured: every step is 0
    return;
  }
  if (inRange) {
    const auto nonNegative = [&divide](int32_t n) { return divide.nonNegative(n); };
    for (int32_t i = 0; i < m; ++i) {
      s[i] = l.apply(s[i], nonNegative);
    }
  } else {
    for (int32_t i = 0; i < m; ++i) {
      s[i] = l.apply(s[i], divide);
    }
  }
  limiter.state = l.state;
}

}  // namespace

template <EffectsUnit::Variant V, typename Sample>
void EffectsUnit::run(const Sample* in, int32_t n, double stepLevel, uint32_t* out) {
  const SoftClipTable& clip = softClipTable();
  const double g = stepLevel * outputGain;
  const bool smoothing = smoothingOn != 0;
  SlewLimiter limiter1 = smoother1;
  const StepDivisor divide1(limiter1.maxStep);
  if (bypass != 0) {
    const auto bypassed = [&](auto inside, auto smoothed) {
      for (int32_t i = 0; i < n; ++i) {
        const uint16_t s =
            wrapU16(outputSample<inside.value>(in[i], g, smoothed.value, limiter1, divide1, clip));
        // Both halves hold s, so two 16-bit stores fill the frame in either byte order.
        auto* const frame = reinterpret_cast<unsigned char*>(out + i);
        std::memcpy(frame, &s, 2);
        std::memcpy(frame + 2, &s, 2);
      }
    };
    // A 16-bit sample times a gain of magnitude below 2 stays inside +-65536.
    const bool inside = std::is_same_v<Sample, int16_t> && g > -2.0 && g < 2.0;
    withFlags(inside, smoothing, bypassed);
    smoother1.state = limiter1.state;
    return;
  }
  SlewLimiter limiter0 = smoother0;
  const StepDivisor divide0(limiter0.maxStep);
  const bool inRange1 = smoothing && stepsInRange(limiter1);
  const bool inRange0 = smoothing && stepsInRange(limiter0);
  // The run writes n slots from echoWriteIndex on, wrapping at the ring's end.
  const int32_t ring = echoRing;
  if (n > 0) {
    if (n <= ring - echoWriteIndex) {
      echoDirtyLow = std::min(echoDirtyLow, echoWriteIndex);
      echoDirtyHigh = std::max(echoDirtyHigh, echoWriteIndex + n);
    } else {
      echoDirtyLow = 0;
      echoDirtyHigh = std::max(echoDirtyHigh, ring);
    }
  }

  const bool panSweep = fixedOr(V.panSweep, panSweepOn != 0);
  const bool echoPan = !panSweep && fixedOr(V.echoPan, echoPanOn != 0);
  const bool chorus = fixedOr(V.chorus, chorusOff == 0);
  const bool filter = fixedOr(V.filter, filterOn != 0);
  const bool resonator = fixedOr(V.resonator, filterType != 0);
  const bool sweep = sweepOn != 0;
  // Built on first use: most renders never sweep a resonator.
  const ResonatorTables* const coefficients =
      filter && resonator && sweep ? &resonatorTables() : nullptr;
  const bool notch = filterNotch != 0;
  const bool inverted = invert != 0;
  const bool feedbackIn = feedbackOn != 0;
  // Copies, so that the stores into the lines cannot force reloads.
  const double spreadBy = spread, wetAt = wetBase, dryAt = dryBase, dryAtHalf = dryHalf;
  const double rateMin = chorusRateMin, rateMax = chorusRateMax;
  const double upper = sweepUpper, lower = sweepLower;
  const int32_t column = resIndex;
  const double f0 = svfF0, damping = svfDamping, wet = filterWet, dry = filterDry;
  const double feedbackBy = feedback, keep = feedbackKeep;

  double wet1 = wetGain1, wet0 = wetGain0, dry1 = dryGain1, dry0 = dryGain0;
  double pan = panPos, panDelta = panStep;
  double* const echo = echoLine.slots();
  int32_t echoRead = echoReadIndex, echoWrite = echoWriteIndex;
  double* const line = chorusLine.slots();
  int32_t chorusWrite = chorusWriteIndex;
  double readPos = chorusReadPos, rate = chorusRate, rateStep = chorusRateStep;
  double a = resA, b1 = resB1, b2 = resB2, y1 = resY1, y2 = resY2;
  double low = svfLow, high = svfHigh, band = svfBand;
  double sweepAt = sweepPos, sweepDelta = sweepStep;

  // Each span runs in passes (echo read and chorus; filter and echo write; pan
  // and soft clip; each channel's limiter), so that each keeps its state in registers. A span
  // no longer than the distance from echo read to echo write reads no slot it
  // writes, so the passes see what one sample at a time would. Spans also end
  // where an index wraps, so the passes step the indices without a test.
  const int32_t gap = (echoWrite - echoRead + ring) % ring;
  const int32_t longest = gap == 0 || gap > kSpan ? kSpan : gap;
  double wave[kSpan];                        // echo, then chorus, then filter output
  int32_t clipped1[kSpan], clipped0[kSpan];  // output samples, then smoothed
  int32_t row = -1;  // resonator row of a, b1 and b2 while sweeping; -1 none yet
  // The positions that give row: [rowFrom, rowTo), empty before the first.
  double rowFrom = 1.0, rowTo = 0.0;
  for (int32_t start = 0, m = 0; start < n; start += m) {
    m = n - start < longest ? n - start : longest;
    for (const int32_t index : {echoRead, echoWrite}) {
      m = ring - index < m ? ring - index : m;
    }
    m = kEffectLineSize - chorusWrite < m ? kEffectLineSize - chorusWrite : m;
    const Sample* const x0 = in + start;

    // Slot 0 and its copy past the end are written together.
    if (chorus && chorusWrite == 0) {
      line[kEffectLineSize] = echo[echoRead];
    }
    for (int32_t i = 0; i < m; ++i) {
      const double e = echo[echoRead + i];
      double w = e;
      if (chorus) {
        line[chorusWrite + i] = e;
        const int32_t j = truncToInt(readPos);
        const double frac = readPos - j;
        w = (1.0 - frac) * line[j] + frac * line[j + 1];
        readPos += rate;
        if (!(readPos >= 0.0 && readPos < kLineSize)) {
          if (readPos >= kLineSize) {
            readPos -= kLineSize;
          }
          // A depth above 100 % lets the rate go negative; a non-finite rate or a
          // wrap that rounds up to the line size restarts the read at slot 0.
          if (readPos < 0.0) {
            readPos += kLineSize;
          }
          if (!(readPos >= 0.0 && readPos < kLineSize)) {
            readPos = 0.0;
          }
        }
        rate += rateStep;
        if (rate <= rateMin || rate >= rateMax) {
          rateStep = -rateStep;
          if (rate < rateMin) {
            rate = rateMin;
          } else if (rate > rateMax) {
            rate = rateMax;
          }
        }
      }
      wave[i] = w;
    }
    echoRead = echoRead + m == ring ? 0 : echoRead + m;
    if (chorus) {
      chorusWrite = chorusWrite + m == kEffectLineSize ? 0 : chorusWrite + m;
    }

    for (int32_t i = 0; i < m; ++i) {
      const double x = x0[i];
      double w = wave[i];
      if (inverted) {
        w = -w;
      }

      double f = w;
      if (filter) {
        if (resonator) {
          if (sweep) {
            sweepAt += sweepDelta;
            if (sweepAt >= upper || sweepAt <= lower) {
              sweepDelta = -sweepDelta;
            }
            // A short period can carry the position past a turning point by
            // more than one row.
            if (!(sweepAt >= rowFrom && sweepAt < rowTo)) {
              const int32_t r = resonatorIndex(truncToInt(sweepAt));
              if (r != row) {
                row = r;
                a = coefficients->gain[r][column];
                b1 = coefficients->feedback1[r][column];
                b2 = coefficients->feedback2[column];
              }
              rowFrom = r == 0 ? -kInfinity : r;
              rowTo = r == kLastRow ? 2147483648.0 : r + 1;
            }
          }
          const double y = (b2 * y2 + a * w) + b1 * y1;
          y2 = y1;
          y1 = y;
          f = !notch ? dry * w + wet * y : w - wet * y;
        } else {
          double frequency = f0;
          if (sweep) {
            frequency = clamp(f0 + sweepAt, 0.0, 1.0);
            sweepAt += sweepDelta;
            if (sweepAt >= upper || sweepAt <= 0.0) {
              sweepDelta = -sweepDelta;
            }
          }
          low = low + frequency * band;
          high = w - low - damping * band;
          band = band + frequency * high;
          f = !notch ? wet * band + dry * w : wet * (high + low) + dry * w;
        }
      }

      wave[i] = f;
      double u = x;
      if (feedbackIn) {
        u = clamp(x * keep + feedbackBy * f, -131072.0, 131072.0);
      }
      echo[echoWrite + i] = u;
    }
    echoWrite = echoWrite + m == ring ? 0 : echoWrite + m;

    for (int32_t i = 0; i < m; ++i) {
      const double x = x0[i];
      const double f = wave[i];
      if (panSweep) {
        const double c = spreadBy * pan;
        if (pan < 0.0) {
          wet1 = wetAt;
          dry0 = dryAt;
          wet0 = (1.0 + c) * wetAt;
          dry1 = (1.0 + c) * dryAt;
        } else {
          dry1 = dryAt;
          wet0 = wetAt;
          dry0 = (1.0 - c) * dryAt;
          wet1 = (1.0 - c) * wetAt;
        }
        pan += panDelta;
        if (pan < -1.0 || pan > 1.0) {
          panDelta = -panDelta;
        }
      } else if (echoPan) {
        const double c = spreadBy * pan;
        dry1 = dryAtHalf;
        dry0 = dryAtHalf;
        if (pan < 0.0) {
          wet1 = wetAt;
          wet0 = (1.0 + c) * wetAt;
        } else {
          wet0 = wetAt;
          wet1 = (1.0 - c) * wetAt;
        }
        pan += panDelta;
        if (pan < -1.0 || pan > 1.0) {
          panDelta = -panDelta;
          pan += panDelta;
        }
      }

      clipped1[i] = clippedSample(x * dry1 + wet1 * f, g, clip);
      clipped0[i] = clippedSample(x * dry0 + wet0 * f, g, clip);
    }

    if (smoothing) {
      limitSpan(clipped1, m, limiter1, divide1, inRange1);
      limitSpan(clipped0, m, limiter0, divide0, inRange0);
    }
    for (int32_t i = 0; i < m; ++i) {
      out[start + i] = wrapU16(clipped0[i]) | (static_cast<uint32_t>(wrapU16(clipped1[i])) << 16);
    }
  }

  wetGain1 = wet1;
  wetGain0 = wet0;
  dryGain1 = dry1;
  dryGain0 = dry0;
  panPos = pan;
  panStep = panDelta;
  echoReadIndex = echoRead;
  echoWriteIndex = echoWrite;
  chorusWriteIndex = chorusWrite;
  chorusReadPos = readPos;
  chorusRate = rate;
  chorusRateStep = rateStep;
  resA = a;
  resB1 = b1;
  resB2 = b2;
  resY1 = y1;
  resY2 = y2;
  svfLow = low;
  svfHigh = high;
  svfBand = band;
  sweepPos = sweepAt;
  sweepStep = sweepDelta;
  smoother1.state = limiter1.state;
  smoother0.state = limiter0.state;
}

#ifdef KV2WAV_CPU_V3
template <EffectsUnit::Variant V>
KV2WAV_V3_ENTRY void EffectsUnit::runV3(const int16_t* in, int32_t n, double stepLevel,
                                        uint32_t* out) {
  run<V, int16_t>(in, n, stepLevel, out);
}
#endif

namespace {

using Fix = EffectsUnit::Fix;
using Variant = EffectsUnit::Variant;

constexpr Variant kGeneric{Fix::any, Fix::any, Fix::any, Fix::any, Fix::any};

// The block variants: chorus off/on, filter off/state-variable/resonator, pan
// fixed/sweep/echo, indexed chorus + 2 * filter + 6 * pan. The rarer choices
// stay runtime flags tested in the loop.
constexpr int kVariants = 18;

constexpr Fix onIf(bool on) {
  return on ? Fix::on : Fix::off;
}

constexpr Variant variantAt(int index) {
  const int filter = index / 2 % 3;
  const int pan = index / 6;
  return {onIf(index % 2 != 0), onIf(filter != 0), onIf(filter == 2), onIf(pan == 1),
          onIf(pan == 2)};
}

}  // namespace

uint32_t EffectsUnit::processSample(double x, double stepLevel) {
  uint32_t frame = 0;
  run<kGeneric>(&x, 1, stepLevel, &frame);
  return frame;
}

void EffectsUnit::processBlock(const int16_t* in, int32_t n, double stepLevel, uint32_t* out) {
  using Block = void (EffectsUnit::*)(const int16_t*, int32_t, double, uint32_t*);
  using Blocks = std::array<Block, kVariants + 1>;  // the last for a bypassed unit
  static constexpr Blocks blocks = []<int... I>(std::integer_sequence<int, I...>) {
    return Blocks{&EffectsUnit::run<variantAt(I), int16_t>...,
                  &EffectsUnit::run<kGeneric, int16_t>};
  }
  (std::make_integer_sequence<int, kVariants>{});
#ifdef KV2WAV_CPU_V3
  static constexpr Blocks blocksV3 = []<int... I>(std::integer_sequence<int, I...>) {
    return Blocks{&EffectsUnit::runV3<variantAt(I)>..., &EffectsUnit::runV3<kGeneric>};
  }
  (std::make_integer_sequence<int, kVariants>{});
  const Blocks& table = cpuPath() == CpuPath::v3 ? blocksV3 : blocks;
#else
  const Blocks& table = blocks;
#endif
  int variant = kVariants;
  if (bypass == 0) {
    const int filter = filterOn == 0 ? 0 : (filterType == 0 ? 1 : 2);
    const int pan = panSweepOn != 0 ? 1 : (echoPanOn != 0 ? 2 : 0);
    variant = (chorusOff == 0 ? 1 : 0) + 2 * filter + 6 * pan;
  }
  (this->*table[variant])(in, n, stepLevel, out);
}

}  // namespace kv
