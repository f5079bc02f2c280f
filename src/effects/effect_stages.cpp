/*
 * Turns the effects record into the coefficients, ring lengths and sweep steps that the per-sample
 * loops run on. Stages with running positions have two ways in: configure starts those positions
 * anew, while retune saves them, applies the new settings and puts them back within the new bounds
 * where the effect carries on. Delays and periods are scaled by samplesPerTick, so the steps
 * derived here are per sample. Renewing a delay stage zeroes only the slots it has written and
 * keeps the storage.
 */
#include "effects/effect_stages.h"

#include <algorithm>

#include "base/intmath.h"
#include "effects/resonator_tables.h"

namespace kv {

namespace {

// step with its magnitude from fresh and its direction from running.
double directed(double running, double fresh) {
  // Zero counts as positive. A running step of -0.001 and a fresh one of 0.002 give -0.002: the
  // new speed, still moving down.
  return (running < 0.0) == (fresh < 0.0) ? fresh : -fresh;
}

}  // namespace

void Echo::configure(const EffectSettings& block, double samplesPerTick) {
  setUp(block, samplesPerTick);
  writeIndex_ = 0;
  readIndex_ = 0;
  clearAhead();
}

void Echo::renew() {
  if (dirtyLow_ < dirtyHigh_) {
    std::fill(line_.slots() + dirtyLow_, line_.slots() + dirtyHigh_, 0.0);
  }
  // Taken out first, because the assignment below replaces line_ too.
  DelayLine line = std::move(line_);
  *this = Echo(std::move(line));
}

void Echo::retune(const EffectSettings& block, double samplesPerTick) {
  const int32_t ring = ring_;
  setUp(block, samplesPerTick);
  if (ring_ > ring) {
    // Slots past the old ring can still hold samples of an earlier, longer one, which would come
    // back as stale echoes.
    const int32_t from = std::max(ring, dirtyLow_);
    const int32_t to = std::min(ring_, dirtyHigh_);
    if (from < to) {
      std::fill(line_.slots() + from, line_.slots() + to, 0.0);
    }
  }
  writeIndex_ = writeIndex_ % ring_;
  readIndex_ = writeIndex_;
}

void Echo::setUp(const EffectSettings& block, double samplesPerTick) {
  feedbackOn_ = block.fxFeedback != 0;
  if (feedbackOn_) {
    feedback_ = block.fxFeedback * 0.01;
    keep_ = 1.0 - feedback_ * 0.5;
  }
  // Reduced into the line so that any stored delay keeps both indices inside it.
  const int64_t length = static_cast<int64_t>(block.fxDelay) * truncToInt(samplesPerTick);
  // The second modulo lifts a negative remainder: -5 becomes 196603, while 200000 becomes 3392.
  length_ = static_cast<int32_t>(((length % kEffectLineSize) + kEffectLineSize) % kEffectLineSize);
  ring_ = length_ == 0 ? kEffectLineSize : length_;
}

// A render reads each slot of its ring before it writes it.
void Echo::clearAhead() {
  const int32_t ahead = ring_;
  const int32_t end = std::min(dirtyHigh_, ahead);
  // With slots 100 to 4999 dirty and a ring of 2000, slots 100 to 1999 are cleared and 2000 to
  // 4999 stay marked dirty, for a longer ring to clear when it takes them on.
  if (dirtyLow_ < end) {
    std::fill(line_.slots() + dirtyLow_, line_.slots() + end, 0.0);
  }
  if (ahead >= dirtyHigh_) {
    dirtyLow_ = kEffectLineSize;
    dirtyHigh_ = 0;
  } else {
    dirtyLow_ = std::max(dirtyLow_, ahead);
  }
}

int32_t Echo::longestSpan(int32_t limit) const {
  // How far the write index is ahead of the read index around the ring: write 100, read 400 and
  // ring 1000 give 700. Equal indices set no limit, as each slot is then read before it is
  // written.
  const int32_t gap = (writeIndex_ - readIndex_ + ring_) % ring_;
  return gap == 0 || gap > limit ? limit : gap;
}

int32_t Echo::untilWrap() const {
  return ring_ - std::max(readIndex_, writeIndex_);
}

void Chorus::configure(const EffectSettings& block, double samplesPerTick) {
  on_ = block.fxDepth != 0 && block.fxPeriod != 0;
  if (on_) {
    readPos_ = 0.0;
    writeIndex_ = 0;
    rate_ = 1.0;
    const double depth = block.fxDepth * 0.01;
    const double c = depth * depth * 0.5;
    rateMax_ = 1.0 + c;
    rateMin_ = 1.0 - c;
    // Depth 50 gives c = 0.125 and rates from 0.875 to 1.125. The step crosses that band in half a
    // period, and its sign slows the read first.
    rateStep_ = ((1.0 + c) - (1.0 - c)) / (block.fxPeriod * samplesPerTick) * -2.0;
  }
}

void Chorus::renew() {
  if (writtenTo_ > 0) {
    std::fill(line_.slots(), line_.slots() + writtenTo_, 0.0);
    // The copy of slot 0 lies outside the range that writtenTo_ covers.
    line_.slots()[kEffectLineSize] = 0.0;
  }
  DelayLine line = std::move(line_);
  *this = Chorus(std::move(line));
}

void Chorus::retune(const EffectSettings& block, double samplesPerTick) {
  const bool wasOn = on_;
  const int32_t write = writeIndex_;
  const double readPos = readPos_, rate = rate_, rateStep = rateStep_;
  configure(block, samplesPerTick);
  // A chorus just switched on starts at slot 0 over what the line still holds, since configure
  // does not clear it.
  if (on_ && wasOn) {
    readPos_ = readPos;
    writeIndex_ = write;
    rate_ = clamp(rate, rateMin_, rateMax_);
    rateStep_ = directed(rateStep, rateStep_);
  }
}

void Sweep::resume(const Sweep& running) {
  // A position further outside the new bounds than one new step would turn back at every sample
  // and never get inside.
  position_ = clamp(running.position_, lower_, upper_);
  step_ = directed(running.step_, step_);
}

void Sweep::configure(double lower, double upper, double start, double periodSamples) {
  lower_ = lower;
  upper_ = upper;
  position_ = start;
  step_ = (upper - lower) / periodSamples * 0.125;
}

void EffectsFilter::configure(const EffectSettings& block, double samplesPerTick) {
  y1_ = 0.0;
  y2_ = 0.0;
  setUp(block, samplesPerTick);
}

// A filter switched on, or of the other kind, sweeps from where configure starts it.
void EffectsFilter::retune(const EffectSettings& block, double samplesPerTick) {
  // sweeping_ keeps its old value while the filter is off, so on_ is tested too.
  const bool wasSweeping = on_ && sweeping_;
  const bool wasResonator = resonator_;
  // Copied before setUp, which can change resonator_ and so which sweep this returns.
  const Sweep running = sweep();
  setUp(block, samplesPerTick);
  if (on_ && sweeping_ && wasSweeping && resonator_ == wasResonator) {
    sweep().resume(running);
  }
}

void EffectsFilter::setUp(const EffectSettings& block, double samplesPerTick) {
  on_ = block.fxFilterMix != 0;
  notch_ = false;
  if (!on_) {
    return;
  }
  notch_ = block.fxNotch != 0;
  resonator_ = block.fxFilterType != 0;
  wet_ = block.fxFilterMix * 0.01;
  dry_ = 1.0 - wet_;
  sweeping_ = block.fxSweepRange != 0 && block.fxPeriod != 0;
  const double period = block.fxPeriod * samplesPerTick;
  // Both filters take frequency and resonance in 0..100: the resonator indexes
  // its tables with them, and outside it the state-variable filter can become
  // unstable and leave inf/NaN in the integrators that carry over to later renders.
  const int32_t frequency = clamp<int32_t>(block.fxFrequency, 0, kResonatorSteps - 1);
  const int32_t resonance = clamp<int32_t>(block.fxResonance, 0, kResonatorSteps - 1);
  if (!resonator_) {
    const double g = frequency * 0.01;
    f0_ = g * g;
    // Frequency 50 gives f0_ = 0.25. Damping falls from 1.4 at resonance 0 to about 0 at 100.
    damping_ = 1.4 - resonance * 0.013999999999999999;
    if (sweeping_) {
      // This sweep is an offset added to f0_, so it starts at 0.
      frequencySweep_.configure(0.0, block.fxSweepRange * 0.005, 0.0, period);
    }
    return;
  }
  const ResonatorTables& tables = resonatorTables();
  a_ = tables.gain[frequency][resonance];
  b1_ = tables.feedback1[frequency][resonance];
  b2_ = tables.feedback2[resonance];
  column_ = resonance;
  if (sweeping_) {
    // Frequency 30 with range 20 sweeps rows 30 to 50; frequency 0 starts from row 1.
    const double upper = std::min<double>(frequency + block.fxSweepRange, 99.0);
    const double lower = std::max<double>(frequency, 1.0);
    rowSweep_.configure(lower, upper, lower, period);
  }
}

void StereoMix::configure(const EffectSettings& block, double samplesPerTick) {
  wetBase_ = block.fxMix * 0.01;
  dryBase_ = (100 - block.fxMix) * 0.01;
  dryHalf_ = dryBase_ * 0.5;
  spread_ = block.fxSpread * 0.01;
  wet1_ = wetBase_;
  // Spread weakens the wet signal in channel 0 and the dry in channel 1: mix 30 and spread 50 give
  // wet 0.3 and 0.15, dry 0.35 and 0.7, for channels 1 and 0. With a pan running, move replaces
  // these gains before the first sample.
  wet0_ = wetBase_ * (1.0 - spread_);
  dry0_ = dryBase_;
  dry1_ = dryBase_ * (1.0 - spread_);
  panSweeps_ = block.fxPanSweep != 0 && block.fxPeriod != 0;
  echoPans_ = !panSweeps_ && block.fxEchoPan != 0 && block.fxDelay != 0;
  if (panSweeps_) {
    panPos_ = 1.0;
    panStep_ = -2.0 / (block.fxPeriod * samplesPerTick);
  } else if (echoPans_) {
    panPos_ = 0.0;
    panStep_ = -2.0 / (block.fxDelay * samplesPerTick);
  }
}

void StereoMix::retune(const EffectSettings& block, double samplesPerTick) {
  const bool wasSweeping = panSweeps_, wasEchoing = echoPans_;
  const double pan = panPos_, panDelta = panStep_;
  configure(block, samplesPerTick);
  if ((panSweeps_ || echoPans_) && panSweeps_ == wasSweeping && echoPans_ == wasEchoing) {
    // The pan can rest just beyond its bound after turning; with a smaller new step it would keep
    // turning there.
    panPos_ = clamp(pan, -1.0, 1.0);
    panStep_ = directed(panDelta, panStep_);
  }
}

void OutputStage::configure(int16_t gainPercent, int16_t smoothing) {
  // A gain of 0 means unchanged level, not silence.
  gain_ = gainPercent == 0 ? 1.0 : gainPercent * 0.01;
  smoothing_ = smoothing != 0;
  if (smoothing_) {
    smoother1_.setAmount(smoothing);
    smoother0_.setAmount(smoothing);
    // Built after setAmount, because each divisor has to match its limiter's current maxStep.
    divide1_ = StepDivisor(smoother1_.maxStep);
    divide0_ = StepDivisor(smoother0_.maxStep);
  }
}

}  // namespace kv
