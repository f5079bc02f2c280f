// The stages of the effects unit, in signal order: the echo line, the chorus, the
// effects filter (inversion, then a state-variable filter or a resonator, each with
// its sweep), the stereo mix with its auto-pan, and the output stage (soft clip and
// the channels' slew limiters). Each is configured from the effects record and runs
// over a span of samples as one plain loop with its state in locals.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/flags.h"
#include "base/intmath.h"
#include "base/lanes.h"
#include "dsp/delay_line.h"
#include "dsp/slew_limiter.h"
#include "dsp/soft_clip.h"
#include "effects/effect_settings.h"
#include "effects/resonator_tables.h"

namespace kv {

struct EffectsUnitInspector;
struct EffectsKernel;
class EffectsUnit;

constexpr int32_t kEffectLineSize = 196608;

// The echo uses the first ring slots of its line: the delay, or with none the whole
// line. Each slot is read, then written, so a sample comes back one ring later, and a
// short delay touches only a little of the line.
class Echo {
 public:
  Echo() : line_(kEffectLineSize) {}
  // As a new echo, keeping the line's storage: the slots written are cleared.
  void renew();

  bool allocated() const { return line_.allocated(); }
  // Clears the part of the line that the next render reads before writing it, where
  // it has been written.
  void configure(const EffectSettings& block, double samplesPerTick);
  // configure that keeps what the line holds: a longer ring first clears the slots it
  // takes on, a shorter one wraps the write position into itself.
  void retune(const EffectSettings& block, double samplesPerTick);

  // The longest span, at most limit, that reads no slot it writes: the passes over a
  // span then see what one sample at a time would.
  int32_t longestSpan(int32_t limit) const;
  // Samples before the read or the write index wraps.
  int32_t untilWrap() const;
  // The slots that come back in the span, from the read index on.
  const double* delayed() const { return line_.slots() + readIndex_; }
  void advanceRead(int32_t m) { readIndex_ = readIndex_ + m == ring_ ? 0 : readIndex_ + m; }
  // The span's input, with the filtered wet signal fed back, into the line.
  template <typename Sample>
  void write(const Sample* x, const double* wet, int32_t m);
  // What goes into the line: the input, with the filtered wet signal fed back.
  template <typename V>
  static V fedBack(V in, V wet, V keep, V feedback) {
    return clamp(in * keep + feedback * wet, V(-131072.0), V(131072.0));
  }

 private:
  friend struct EffectsUnitInspector;
  friend struct EffectsKernel;
  friend class EffectsUnit;  // its laneShape
  explicit Echo(DelayLine&& line) : line_(std::move(line)) {}
  // The write index past a span of m written slots.
  void advanceWrite(int32_t m);
  template <bool kFeedback, typename Sample>
  void writeSpan(const Sample* x, const double* wet, int32_t m);
  // The settings of configure, without the positions.
  void setUp(const EffectSettings& block, double samplesPerTick);
  void clearAhead();

  DelayLine line_;
  int32_t writeIndex_ = 0;
  int32_t readIndex_ = 0;
  int32_t length_ = 0;  // delay in samples, 0..kEffectLineSize - 1
  int32_t ring_ = kEffectLineSize;
  // Slots written since the line was last zero: [dirtyLow_, dirtyHigh_), empty when
  // low >= high. Everything outside is zero.
  int32_t dirtyLow_ = kEffectLineSize, dirtyHigh_ = 0;
  bool feedbackOn_ = false;
  double feedback_ = 0.0;  // share of the wet signal fed back
  double keep_ = 0.0;      // share of the input kept beside it
};

// A delay line read at a rate that sweeps between two bounds, interpolated.
class Chorus {
 public:
  Chorus() : line_(kEffectLineSize + 1) {}
  // As a new chorus, keeping the line's storage: the slots written are cleared.
  void renew();

  bool allocated() const { return line_.allocated(); }
  void configure(const EffectSettings& block, double samplesPerTick);
  // configure that, where the chorus stays on, keeps its line, its positions and its
  // rate's place and direction.
  void retune(const EffectSettings& block, double samplesPerTick);
  void switchOff() { on_ = false; }
  bool on() const { return on_; }
  // Samples before the write index wraps.
  int32_t untilWrap() const { return kEffectLineSize - writeIndex_; }
  // in[0..m-1] into the line, the chorus's output into out.
  void process(const double* in, double* out, int32_t m);

 private:
  friend struct EffectsUnitInspector;
  friend struct EffectsKernel;
  friend class EffectsUnit;  // its laneShape
  explicit Chorus(DelayLine&& line) : line_(std::move(line)) {}
  // The write index past a span of m written slots.
  void advanceWrite(int32_t m) {
    const int32_t end = writeIndex_ + m;
    writtenTo_ = end > writtenTo_ ? end : writtenTo_;
    writeIndex_ = end == kEffectLineSize ? 0 : end;
  }
  // The read between the slots at and next, frac of the way to next.
  template <typename V>
  static V interpolate(V frac, V at, V next) {
    return (1.0 - frac) * at + frac * next;
  }
  // The read position and the rate one sample on.
  template <typename V>
  static void advance(V& readPos, V& rate, V& rateStep, V rateMin, V rateMax);

  DelayLine line_;  // slot kEffectLineSize copies slot 0
  bool on_ = false;
  int32_t writeIndex_ = 0;
  int32_t writtenTo_ = 0;  // slots at and above it are zero, and with it 0 the copy too
  double readPos_ = 0.0;   // fractional slot, 0 <= pos < kEffectLineSize
  double rate_ = 0.0;      // read advance per sample
  double rateStep_ = 0.0, rateMax_ = 0.0, rateMin_ = 0.0;
};

// A triangle: the position moves by its step each sample, and the step turns back
// at or beyond either bound. In the units of what it sweeps.
class Sweep {
 public:
  // From start, towards upper first, taking 8 * periodSamples samples from one bound
  // to the other.
  void configure(double lower, double upper, double start, double periodSamples);
  // Carries on from running's place, inside the bounds, in running's direction.
  void resume(const Sweep& running);
  double position() const { return position_; }
  void advance() { advance(position_, step_, lower_, upper_); }
  template <typename V>
  static void advance(V& position, V& step, V lower, V upper) {
    position += step;
    // Tested lane by lane first, so that one unit's loop keeps its branches.
    if (anyLane(position >= upper) || anyLane(position <= lower)) {
      step = select((position >= upper) | (position <= lower), -step, step);
    }
  }

 private:
  friend struct EffectsUnitInspector;
  friend struct EffectsKernel;
  friend class EffectsFilter;

  double position_ = 0.0;
  double step_ = 0.0;
  double lower_ = 0.0, upper_ = 0.0;
};

// The wet signal through the inversion and the filter, mixed with what went in.
class EffectsFilter {
 public:
  // Without a filter, the type, the coefficients and the sweeps stay as they were.
  void configure(const EffectSettings& block, double samplesPerTick);
  // configure that keeps the filters' state and, where the filter stays on and sweeping,
  // the sweep's place and direction.
  void retune(const EffectSettings& block, double samplesPerTick);
  // wave[0..m-1] in place, negated first when invert.
  void process(double* wave, int32_t m, bool invert);

 private:
  friend struct EffectsUnitInspector;
  friend struct EffectsKernel;
  friend class EffectsUnit;  // its laneShape
  // What a span of either filter runs on, of one unit or of lanes; the sweep's position,
  // step and bounds beside it.
  template <typename V>
  struct StateVariable {
    V f0, damping, wet, dry;
    V low, high, band;
    V position, step, lower, upper;
  };
  template <typename V>
  struct Resonator {
    V wet, dry;
    V a, b1, b2, y1, y2;
    V position, step, lower, upper;
    V rowFrom, rowTo;  // the positions that give the row of a, b1 and b2
  };
  // One sample, x from the chorus.
  template <bool kSweep, bool kNotch, bool kInvert, typename V>
  static V stateVariable(V x, StateVariable<V>& s);
  // newRow(left) sets the coefficients of the lanes that left their row.
  template <bool kSweep, bool kNotch, bool kInvert, typename V, typename NewRow>
  static V resonate(V x, Resonator<V>& s, const NewRow& newRow);
  // The coefficients of the row at the sweep's position at, unless row has them.
  static void findRow(double at, int32_t column, const ResonatorTables& tables, int32_t& row,
                      double& a, double& b1, double& b2, double& rowFrom, double& rowTo);
  template <bool kSweep, bool kNotch, bool kInvert>
  void runStateVariable(double* wave, int32_t m);
  template <bool kSweep, bool kNotch, bool kInvert>
  void runResonator(double* wave, int32_t m);
  // The settings of configure, without the resonator's state.
  void setUp(const EffectSettings& block, double samplesPerTick);
  Sweep& sweep() { return resonator_ ? rowSweep_ : frequencySweep_; }

  bool on_ = false;
  bool resonator_ = false;  // the resonator, else the state-variable filter
  bool notch_ = false;
  bool sweeping_ = false;
  double wet_ = 0.0, dry_ = 0.0;  // shares of the filter's output and of its input
  // The state-variable filter; its sweep moves the frequency coefficient.
  double f0_ = 0.0;  // frequency coefficient before the sweep
  double damping_ = 0.0;
  double low_ = 0.0, high_ = 0.0, band_ = 0.0;
  Sweep frequencySweep_;
  // The resonator; its sweep moves the frequency row of the coefficient tables.
  double a_ = 0.0, b1_ = 0.0, b2_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
  int32_t column_ = 0;  // resonance column, 0..100
  Sweep rowSweep_;
};

// The output stage's soft clip at a block's gain, the step level times the output gain.
struct OutputClip {
  double gain;
  const SoftClipTable* table;

  // The value scaled by the gain, clamped at the top and truncated: of one unit or of lanes.
  template <typename V>
  static auto truncated(V scaled) {
    return truncLanes(select(scaled > 65535.0, V(65535.0), scaled));
  }
  // A truncated value clamped at the bottom: of one unit or of lanes.
  template <typename T>
  static T clampedBelow(T t) {
    return atLeast(t, -kSoftClipMax);
  }
  // The clipped sample of a truncated value.
  int32_t at(int32_t t) const { return of(clampedBelow(t)); }
  // The clipped sample of a truncated value clamped at the bottom.
  int32_t of(int32_t k) const {
    return table->values[kSoftClipMax + static_cast<std::ptrdiff_t>(k)];
  }

  // Clamped as a real at the top and as an integer at the bottom, so that values
  // beyond the int32 range land on the nearer end and NaN, as INT32_MIN, on the
  // low end. kInside: the caller knows v * gain lies strictly between -65536 and
  // 65536, where neither clamp changes the index.
  template <bool kInside = false>
  int32_t operator()(double v) const {
    const double scaled = v * gain;
    if constexpr (kInside) {
      return table->values[kSoftClipMax + static_cast<std::ptrdiff_t>(truncToInt(scaled))];
    } else {
      return at(truncated(scaled));
    }
  }
};

// The dry input and the wet signal to the two channels, at gains that the auto-pan
// moves, soft clipped.
class StereoMix {
 public:
  void configure(const EffectSettings& block, double samplesPerTick);
  // configure that, where the pan keeps its kind, keeps its place and direction.
  void retune(const EffectSettings& block, double samplesPerTick);
  template <typename Sample>
  void process(const Sample* x, const double* wet, int32_t m, const OutputClip& clip,
               int32_t* channel1, int32_t* channel0);

 private:
  friend struct EffectsUnitInspector;
  friend struct EffectsKernel;
  friend class EffectsUnit;  // its laneShape
  // The gains of a span, of one unit or of lanes, and the pan that moves them.
  template <typename V>
  struct Gains {
    V spread, wetAt, dryAt, dryAtHalf;
    V wet1, wet0, dry1, dry0;
    V pan, panDelta;
  };
  // The gains of the next sample.
  template <bool kPanSweep, bool kEchoPan, typename V>
  static void move(Gains<V>& g);
  template <bool kPanSweep, bool kEchoPan, typename Sample>
  void run(const Sample* x, const double* wet, int32_t m, const OutputClip& clip, int32_t* channel1,
           int32_t* channel0);

  double wetBase_ = 0.0, dryBase_ = 0.0, dryHalf_ = 0.0;
  double spread_ = 0.0;
  double wet1_ = 0.0, wet0_ = 0.0, dry1_ = 0.0, dry0_ = 0.0;  // gains in force
  // The pan sweeps the wet and dry gains over the period, or the echo pan the wet gains
  // over the delay; never both.
  bool panSweeps_ = false, echoPans_ = false;
  double panPos_ = 0.0;  // nominally -1..1
  double panStep_ = 0.0;
};

// The soft clip and each channel's slew limiter.
class OutputStage {
 public:
  void configure(int16_t gainPercent, int16_t smoothing);
  OutputClip clipAt(double stepLevel) const { return {stepLevel * gain_, &softClipTable()}; }
  // Both halves of each frame hold the clipped input, through smoother1 alone.
  template <typename Sample>
  void runBypassed(const Sample* in, int32_t n, double stepLevel, uint32_t* out);
  // Each channel of the span through its limiter, when smoothing.
  void limit(int32_t* channel1, int32_t* channel0, int32_t m);
  // Channel 0 in bits 0..15 of each frame, channel 1 in bits 16..31.
  static void pack(const int32_t* channel1, const int32_t* channel0, int32_t m, uint32_t* out);
  static uint32_t frame(int32_t channel1, int32_t channel0) {
    return wrapU16(channel0) | (static_cast<uint32_t>(wrapU16(channel1)) << 16);
  }

 private:
  friend struct EffectsUnitInspector;
  friend struct EffectsKernel;
  friend class EffectsUnit;  // its laneShape
  static void limitSpan(int32_t* s, int32_t m, SlewLimiter& limiter, const StepDivisor& divide);

  double gain_ = 0.0;  // 1.0 = 100 %
  bool smoothing_ = false;
  SlewLimiter smoother1_;  // channel 1, and both channels when bypassed
  SlewLimiter smoother0_;
  StepDivisor divide1_{0}, divide0_{0};  // by each limiter's maxStep, set with it
};

// The kernels, here so that the unit's block loop inlines them.

template <bool kFeedback, typename Sample>
inline void Echo::writeSpan(const Sample* x, const double* wet, int32_t m) {
  double* const line = line_.slots() + writeIndex_;
  const double feedbackBy = feedback_, keepBy = keep_;
  for (int32_t i = 0; i < m; ++i) {
    const double in = x[i];
    line[i] = kFeedback ? fedBack(in, wet[i], keepBy, feedbackBy) : in;
  }
}

template <typename Sample>
inline void Echo::write(const Sample* x, const double* wet, int32_t m) {
  withFlags(feedbackOn_, [&](auto feedback) { writeSpan<feedback.value>(x, wet, m); });
  advanceWrite(m);
}

inline void Echo::advanceWrite(int32_t m) {
  dirtyLow_ = writeIndex_ < dirtyLow_ ? writeIndex_ : dirtyLow_;
  dirtyHigh_ = writeIndex_ + m > dirtyHigh_ ? writeIndex_ + m : dirtyHigh_;
  writeIndex_ = writeIndex_ + m == ring_ ? 0 : writeIndex_ + m;
}

template <typename V>
inline void Chorus::advance(V& readPos, V& rate, V& rateStep, V rateMin, V rateMax) {
  constexpr double kLineSize = kEffectLineSize;
  readPos += rate;
  const auto outside = !((readPos >= 0.0) & (readPos < kLineSize));
  if (anyLane(outside)) {
    readPos = select(readPos >= kLineSize, readPos - kLineSize, readPos);
    // A depth above 100 % lets the rate go negative; a non-finite rate or a
    // wrap that rounds up to the line size restarts the read at slot 0.
    readPos = select(readPos < 0.0, readPos + kLineSize, readPos);
    readPos = select((readPos >= 0.0) & (readPos < kLineSize), readPos, V(0.0));
  }
  rate += rateStep;
  // Tested lane by lane first, so that one unit's loop keeps its branches.
  if (anyLane(rate <= rateMin) || anyLane(rate >= rateMax)) {
    rateStep = select((rate <= rateMin) | (rate >= rateMax), -rateStep, rateStep);
    rate = select(rate < rateMin, rateMin, select(rate > rateMax, rateMax, rate));
  }
}

inline void Chorus::process(const double* in, double* out, int32_t m) {
  double* const line = line_.slots();
  const int32_t write = writeIndex_;
  const double rateMin = rateMin_, rateMax = rateMax_;
  double readPos = readPos_, rate = rate_, rateStep = rateStep_;
  // Slot 0 and its copy past the end are written together.
  if (write == 0) {
    line[kEffectLineSize] = in[0];
  }
  for (int32_t i = 0; i < m; ++i) {
    line[write + i] = in[i];
    const int32_t j = truncToInt(readPos);
    out[i] = interpolate(readPos - j, line[j], line[j + 1]);
    advance(readPos, rate, rateStep, rateMin, rateMax);
  }
  advanceWrite(m);
  readPos_ = readPos;
  rate_ = rate;
  rateStep_ = rateStep;
}

template <bool kSweep, bool kNotch, bool kInvert, typename V>
inline V EffectsFilter::stateVariable(V x, StateVariable<V>& s) {
  const V w = kInvert ? -x : x;
  V frequency = s.f0;
  if constexpr (kSweep) {
    frequency = clamp(s.f0 + s.position, V(0.0), V(1.0));
    Sweep::advance(s.position, s.step, s.lower, s.upper);
  }
  s.low = s.low + frequency * s.band;
  s.high = w - s.low - s.damping * s.band;
  s.band = s.band + frequency * s.high;
  return !kNotch ? s.wet * s.band + s.dry * w : s.wet * (s.high + s.low) + s.dry * w;
}

template <bool kSweep, bool kNotch, bool kInvert>
inline void EffectsFilter::runStateVariable(double* wave, int32_t m) {
  Sweep& sweep = frequencySweep_;
  StateVariable<double> s{f0_,   damping_,        wet_,        dry_,         low_,        high_,
                          band_, sweep.position_, sweep.step_, sweep.lower_, sweep.upper_};
  for (int32_t i = 0; i < m; ++i) {
    wave[i] = stateVariable<kSweep, kNotch, kInvert>(wave[i], s);
  }
  low_ = s.low;
  high_ = s.high;
  band_ = s.band;
  sweep.position_ = s.position;
  sweep.step_ = s.step;
}

template <bool kSweep, bool kNotch, bool kInvert, typename V, typename NewRow>
inline V EffectsFilter::resonate(V x, Resonator<V>& s, const NewRow& newRow) {
  const V w = kInvert ? -x : x;
  if constexpr (kSweep) {
    Sweep::advance(s.position, s.step, s.lower, s.upper);
    // A short period can carry the position past a turning point by more than one row.
    const auto left = !((s.position >= s.rowFrom) & (s.position < s.rowTo));
    if (anyLane(left)) {
      newRow(left);
    }
  }
  const V y = (s.b2 * s.y2 + s.a * w) + s.b1 * s.y1;
  s.y2 = s.y1;
  s.y1 = y;
  return !kNotch ? s.dry * w + s.wet * y : w - s.wet * y;
}

inline void EffectsFilter::findRow(double at, int32_t column, const ResonatorTables& tables,
                                   int32_t& row, double& a, double& b1, double& b2, double& rowFrom,
                                   double& rowTo) {
  constexpr int32_t kLastRow = kResonatorSteps - 1;
  const int32_t r = clamp<int32_t>(truncToInt(at), 0, kLastRow);
  if (r != row) {
    row = r;
    a = tables.gain[r][column];
    b1 = tables.feedback1[r][column];
    b2 = tables.feedback2[column];
  }
  rowFrom = r == 0 ? -std::numeric_limits<double>::infinity() : r;
  rowTo = r == kLastRow ? 2147483648.0 : r + 1;
}

template <bool kSweep, bool kNotch, bool kInvert>
inline void EffectsFilter::runResonator(double* wave, int32_t m) {
  Sweep& sweep = rowSweep_;
  // The positions that give a row start empty: the first sample finds its row.
  Resonator<double> s{wet_,        dry_,         a_,           b1_, b2_, y1_, y2_, sweep.position_,
                      sweep.step_, sweep.lower_, sweep.upper_, 1.0, 0.0};
  const int32_t column = column_;
  // Built on first use: most renders never sweep a resonator.
  const ResonatorTables* const tables = kSweep ? &resonatorTables() : nullptr;
  int32_t row = -1;  // of a, b1 and b2 while sweeping; -1 none yet
  const auto newRow = [&](bool) {
    findRow(s.position, column, *tables, row, s.a, s.b1, s.b2, s.rowFrom, s.rowTo);
  };
  for (int32_t i = 0; i < m; ++i) {
    wave[i] = resonate<kSweep, kNotch, kInvert>(wave[i], s, newRow);
  }
  a_ = s.a;
  b1_ = s.b1;
  b2_ = s.b2;
  y1_ = s.y1;
  y2_ = s.y2;
  sweep.position_ = s.position;
  sweep.step_ = s.step;
}

inline void EffectsFilter::process(double* wave, int32_t m, bool invert) {
  if (!on_) {
    if (invert) {
      for (int32_t i = 0; i < m; ++i) {
        wave[i] = -wave[i];
      }
    }
    return;
  }
  withFlags(sweeping_, notch_, invert, [&](auto sweep, auto notch, auto inverted) {
    if (resonator_) {
      runResonator<sweep.value, notch.value, inverted.value>(wave, m);
    } else {
      runStateVariable<sweep.value, notch.value, inverted.value>(wave, m);
    }
  });
}

template <bool kPanSweep, bool kEchoPan, typename V>
inline void StereoMix::move(Gains<V>& g) {
  if constexpr (kPanSweep || kEchoPan) {
    const V c = g.spread * g.pan;
    const auto left = g.pan < 0.0;
    const V by = select(left, 1.0 + c, 1.0 - c);
    const V wet = by * g.wetAt;
    g.wet1 = select(left, g.wetAt, wet);
    g.wet0 = select(left, wet, g.wetAt);
    if constexpr (kPanSweep) {
      const V dry = by * g.dryAt;
      g.dry1 = select(left, dry, g.dryAt);
      g.dry0 = select(left, g.dryAt, dry);
    } else {
      g.dry1 = g.dryAtHalf;
      g.dry0 = g.dryAtHalf;
    }
    g.pan += g.panDelta;
    if (anyLane(g.pan < -1.0) || anyLane(g.pan > 1.0)) {
      const auto turn = (g.pan < -1.0) | (g.pan > 1.0);
      g.panDelta = select(turn, -g.panDelta, g.panDelta);
      if constexpr (kEchoPan) {
        g.pan = select(turn, g.pan + g.panDelta, g.pan);
      }
    }
  }
}

template <bool kPanSweep, bool kEchoPan, typename Sample>
inline void StereoMix::run(const Sample* x, const double* wet, int32_t m, const OutputClip& clip,
                           int32_t* channel1, int32_t* channel0) {
  Gains<double> g{spread_, wetBase_, dryBase_, dryHalf_, wet1_,
                  wet0_,   dry1_,    dry0_,    panPos_,  panStep_};
  for (int32_t i = 0; i < m; ++i) {
    const double in = x[i];
    const double f = wet[i];
    move<kPanSweep, kEchoPan>(g);
    channel1[i] = clip(in * g.dry1 + g.wet1 * f);
    channel0[i] = clip(in * g.dry0 + g.wet0 * f);
  }
  wet1_ = g.wet1;
  wet0_ = g.wet0;
  dry1_ = g.dry1;
  dry0_ = g.dry0;
  panPos_ = g.pan;
  panStep_ = g.panDelta;
}

template <typename Sample>
inline void StereoMix::process(const Sample* x, const double* wet, int32_t m,
                               const OutputClip& clip, int32_t* channel1, int32_t* channel0) {
  withFlags(panSweeps_, echoPans_, [&](auto panSweep, auto echoPan) {
    run<panSweep.value, !panSweep.value && echoPan.value>(x, wet, m, clip, channel1, channel0);
  });
}

template <typename Sample>
inline void OutputStage::runBypassed(const Sample* in, int32_t n, double stepLevel, uint32_t* out) {
  const OutputClip clip = clipAt(stepLevel);
  // Copies, so that the stores of the frames cannot force reloads.
  SlewLimiter limiter = smoother1_;
  const StepDivisor divide = divide1_;
  // A 16-bit sample times a gain of magnitude below 2 stays inside +-65536.
  const bool inside = std::is_same_v<Sample, int16_t> && clip.gain > -2.0 && clip.gain < 2.0;
  withFlags(inside, smoothing_, [&](auto kInside, auto smoothed) {
    for (int32_t i = 0; i < n; ++i) {
      int32_t s = clip.template operator()<kInside.value>(in[i]);
      if constexpr (smoothed.value) {
        s = limiter.apply(s, divide);
      }
      const uint16_t half = wrapU16(s);
      // Both halves hold the sample, so two 16-bit stores fill the frame in either byte order.
      auto* const frame = reinterpret_cast<unsigned char*>(out + i);
      std::memcpy(frame, &half, 2);
      std::memcpy(frame + 2, &half, 2);
    }
  });
  smoother1_.state = limiter.state;
}

// One channel's limiter over a span, apart from the other's: the two recurrences are
// independent, and alone each keeps its constants in registers.
// With the state and the inputs in the signed 16-bit range and maxStep at most 16384,
// k = |delta| * maxStep >> 15 is at most 32767, so d = maxStep - k and d * d stay below
// 2^31; and each step, 2k - k * k / maxStep, lies between 0 and |delta|, so the state
// stays in range and every numerator of the division is 0 or more.
inline void OutputStage::limitSpan(int32_t* s, int32_t m, SlewLimiter& limiter,
                                   const StepDivisor& by) {
  SlewLimiter l = limiter;
  const StepDivisor divide = by;
  if (l.maxStep <= 0) {
    std::fill(s, s + m, l.state);  // never configured: every step is 0
    return;
  }
  if (l.maxStep <= 16384 && l.state >= -32768 && l.state <= 32767) {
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

inline void OutputStage::limit(int32_t* channel1, int32_t* channel0, int32_t m) {
  if (smoothing_) {
    limitSpan(channel1, m, smoother1_, divide1_);
    limitSpan(channel0, m, smoother0_, divide0_);
  }
}

inline void OutputStage::pack(const int32_t* channel1, const int32_t* channel0, int32_t m,
                              uint32_t* out) {
  for (int32_t i = 0; i < m; ++i) {
    out[i] = frame(channel1[i], channel0[i]);
  }
}

}  // namespace kv
