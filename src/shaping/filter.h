// The voice filter: a one- or two-stage state-variable filter with a mix of its
// outputs, optional input drive, and a soft-clip or sine-folding output stage.
#pragma once

#include <cstdint>

#include "base/flags.h"
#include "base/intmath.h"
#include "base/sine.h"
#include "dsp/slew_limiter.h"
#include "dsp/soft_clip.h"

namespace kv {

// The settings of the preset's filter record that the filter uses.
struct FilterParams {
  int16_t cutoff = 0;  // index before modulation; clamped to 1..255 when in force
  uint16_t resonance = 0;
  uint16_t lowLevel = 0;  // output mix, 255 = 100 %
  uint16_t bandLevel = 0;
  uint16_t highLevel = 0;
  uint16_t slew = 0;  // output smoothing amount; 0 off
  uint16_t drive = 0;
  bool twoStage = false;
  bool saturate = false;
  uint16_t outputLevel = 0;  // percent
  bool fixedSecondDamping = false;
};

class Filter {
 public:
  void configure(const FilterParams& params);
  // configure while running: the integrators and the smoother's output are
  // kept, the coefficients follow the modulation offset in force.
  void retune(const FilterParams& params, int16_t offset);
  void setCutoffOffset(int16_t offset);
  // clip is softClipTable(), which a loop looks up once.
  int16_t process(int16_t x, const SoftClipTable& clip);
  int16_t process(int16_t x) { return process(x, softClipTable()); }
  // process for x[0..n-1] in place, each sample after setCutoffOffset(offsets[k])
  // if that differs from current, which follows.
  void processRun(int16_t* x, uint32_t n, const int16_t* offsets, int16_t& current,
                  const SoftClipTable& clip);
  void clearState();

  uint16_t cutoff = 1;     // index in force, 1..255
  int16_t baseCutoff = 0;  // configured index before modulation
  bool twoStage = false;
  bool saturate = false;    // band integrator uses w instead of w * w
  bool sineOutput = false;  // sine folding; only with saturate and drive
  double lpGain = 0.0;
  double bpGain = 0.0;
  double hpGain = 0.0;
  double level = 0.0;        // output level, 1.0 = 100 %
  double stageMixLow = 0.0;  // first stage outputs feeding the second stage
  double stageMixBand = 0.0;
  double stageMixHigh = 0.0;
  double low = 0.0;  // running state of the only or the second stage
  double band = 0.0;
  double high = 0.0;
  double f = 0.0;      // low integrator coefficient, w * w
  double fBand = 0.0;  // band integrator coefficient, w or w * w
  double damping1 = 0.0;
  double damping2 = 0.0;
  double low1 = 0.0;  // running state of the first of two stages
  double band1 = 0.0;
  double high1 = 0.0;
  double driveGain = 0.0;
  double clipLow = 0.0;  // driven input limits without sine output
  double clipHigh = 0.0;
  bool driveOn = false;
  bool fixedSecondDamping = false;  // second damping 1.4, hpGain follows the cutoff
  SlewLimiter smoother;

 private:
  template <bool kTwoStage, bool kSmooth, bool kDrive, bool kSine>
  void runStages(int16_t* x, uint32_t n, const int16_t* offsets, int16_t& current,
                 const SoftClipTable& clip);
};

// One sample is a run of one without a change of the cutoff offset, so the
// stages are written once.
inline int16_t Filter::process(int16_t x, const SoftClipTable& clip) {
  int16_t offset = 0;
  processRun(&x, 1, &offset, offset, clip);
  return x;
}

// The stages with the running state and the coefficients in locals;
// setCutoffOffset is the only writer of the coefficients.
template <bool kTwoStage, bool kSmooth, bool kDrive, bool kSine>
inline void Filter::runStages(int16_t* x, uint32_t n, const int16_t* offsets, int16_t& current,
                              const SoftClipTable& clip) {
  double lo = low;
  double bd = band;
  double hi = high;
  double lo1 = low1;
  double bd1 = band1;
  double hi1 = high1;
  double fl = f;
  double fb = fBand;
  double hg = hpGain;
  int16_t offset = current;
  const StepDivisor divide(smoother.maxStep);
  for (uint32_t k = 0; k < n; ++k) {
    if (offsets[k] != offset) {
      offset = offsets[k];
      setCutoffOffset(offset);
      fl = f;
      fb = fBand;
      hg = hpGain;
    }
    double in = x[k] * 3.051850947599719e-05;
    if (kDrive) {
      in = in + in * driveGain;
      if (!kSine) {
        in = clamp(in, clipLow, clipHigh);
      }
    }
    if (kTwoStage) {
      lo1 = lo1 + fl * bd1;
      hi1 = in - lo1 - damping1 * bd1;
      bd1 = bd1 + fb * hi1;
      const double s = (stageMixBand * bd1 + stageMixHigh * hi1) + stageMixLow * lo1;
      lo = lo + fl * bd;
      hi = s - lo - damping2 * bd;
      bd = bd + fb * hi;
    } else {
      lo = lo + fl * bd;
      hi = in - lo - damping1 * bd;
      bd = bd + fb * hi;
    }
    const double y = hg * hi + bpGain * bd + lpGain * lo;
    if (kSine) {
      x[k] = wrap16(sineToSample(y * 1.5707963267948966));
      continue;
    }
    const int32_t c = clamp(truncToInt(y * 32767.0), -kSoftClipMax, kSoftClipMax);
    const int32_t t = clip.values[c + kSoftClipMax];
    x[k] = wrap16(kSmooth ? smoother.apply(t, divide) : t);
  }
  low = lo;
  band = bd;
  high = hi;
  low1 = lo1;
  band1 = bd1;
  high1 = hi1;
  current = offset;
}

// The loop compiled for each choice of stages, smoothing, drive and sine output.
inline void Filter::processRun(int16_t* x, uint32_t n, const int16_t* offsets, int16_t& current,
                               const SoftClipTable& clip) {
  withFlags(twoStage, smoother.enabled, driveOn, sineOutput,
            [&](auto twoStages, auto smooth, auto drive, auto sine) {
              runStages<twoStages.value, smooth.value, drive.value, sine.value>(x, n, offsets,
                                                                                current, clip);
            });
}

}  // namespace kv
