// The output effects unit: echo, chorus, inversion, effects filter, stereo mix
// with auto-pan, and the soft-clipping output stage. One per renderer.
#pragma once

#include <cstdint>

#include "dsp/delay_line.h"
#include "dsp/slew_limiter.h"
#include "effects/effect_settings.h"

namespace kv {

constexpr int32_t kEffectLineSize = 196608;

class EffectsUnit {
 public:
  // How a variant of the sample loop takes one per-render choice: fixed off,
  // fixed on, or read from the fields at the start of the block.
  enum class Fix : uint8_t { off, on, any };
  struct Variant {
    Fix chorus, filter, resonator, panSweep, echoPan;
  };

  // Allocates the two lines, zeroed (about 3 MB, touched only as the effects use them).
  EffectsUnit() = default;
  EffectsUnit(const EffectsUnit&) = delete;
  EffectsUnit& operator=(const EffectsUnit&) = delete;

  // Whether the lines could be allocated; a unit without them must not render.
  bool allocated() const { return chorusLine.allocated() && echoLine.allocated(); }

  // Times in ticks of samplesPerTick samples.
  void configure(const EffectSettings& block, double samplesPerTick);
  void setOutputStage(int16_t gainPercent, int16_t smoothing);
  // configure while running, for a live change of the settings: the lines,
  // the read and write positions, the sweeps' places and directions and the
  // filters' state run on; an effect switched on starts as configure starts it.
  void retune(const EffectSettings& block, double samplesPerTick);
  // x is the engine's 16-bit sample; stepLevel the engine's level of the
  // current note. Returns channel 0 in bits 0..15, channel 1 in bits 16..31.
  uint32_t processSample(double x, double stepLevel);
  // processSample for each of n engine samples in order, with one stepLevel.
  void processBlock(const int16_t* in, int32_t n, double stepLevel, uint32_t* out);

  int32_t bypass = 1;
  int32_t filterOn = 0;
  int32_t filterNotch = 0;
  int32_t filterType = 0;  // nonzero: resonator
  double svfLow = 0.0, svfHigh = 0.0, svfBand = 0.0;
  double svfF0 = 0.0;  // frequency coefficient before the sweep
  double svfDamping = 0.0;
  double filterWet = 0.0, filterDry = 0.0;
  double resA = 0.0, resB1 = 0.0, resB2 = 0.0;
  double resY1 = 0.0, resY2 = 0.0;
  int32_t resIndex = 0;  // resonance column, 0..100
  int32_t sweepOn = 0;
  double sweepPos = 0.0;  // row (resonator) or frequency offset (state-variable)
  double sweepStep = 0.0, sweepUpper = 0.0, sweepLower = 0.0;
  int32_t chorusOff = 1;
  // configure clears the part of the echo line that a render reads before writing it, where it
  // has been written.
  DelayLine chorusLine{kEffectLineSize + 1};  // slot kEffectLineSize copies slot 0
  double chorusReadPos = 0.0;                 // fractional slot, 0 <= pos < kEffectLineSize
  int32_t chorusWriteIndex = 0;
  double chorusRate = 0.0;  // read advance per sample
  double chorusRateStep = 0.0, chorusRateMax = 0.0, chorusRateMin = 0.0;
  DelayLine echoLine{kEffectLineSize};
  int32_t echoWriteIndex = 0;
  int32_t echoLength = 0;  // delay in samples, 0..kEffectLineSize - 1
  int32_t echoReadIndex = 0;
  // The echo uses the first echoRing slots as its ring: the delay, or with
  // none the whole line. Each slot is read, then written, so a sample comes
  // back one ring later, and a short delay touches only a little of the line.
  int32_t echoRing = kEffectLineSize;
  // Slots of the echo line written since it was last zero: [echoDirtyLow, echoDirtyHigh),
  // empty when low >= high. Everything outside is zero.
  int32_t echoDirtyLow = kEffectLineSize, echoDirtyHigh = 0;
  double wetGain1 = 0.0, wetGain0 = 0.0;
  double wetBase = 0.0;
  double dryGain1 = 0.0, dryGain0 = 0.0;
  double dryBase = 0.0, dryHalf = 0.0;
  double feedback = 0.0, feedbackKeep = 0.0;
  int32_t feedbackOn = 0;
  int32_t panSweepOn = 0, echoPanOn = 0;
  double panPos = 0.0;  // nominally -1..1
  double panStep = 0.0;
  double spread = 0.0;
  int32_t invert = 0;
  int32_t smoothingOn = 0;
  double outputGain = 0.0;
  SlewLimiter smoother1;  // channel 1, and both channels when bypassed
  SlewLimiter smoother0;

 private:
  // Everything configure sets but the echo positions and the resonator's state.
  void configureSettings(const EffectSettings& block, double samplesPerTick);
  void setFilterAndMix(const EffectSettings& block, double samplesPerTick);
  // Zeroes what the next render reads of the echo line before writing it.
  void clearEchoAhead();
  // The chain over a block with its state in locals, written back at the end.
  template <Variant V, typename Sample>
  void run(const Sample* in, int32_t n, double stepLevel, uint32_t* out);
  template <Variant V>
  void runV3(const int16_t* in, int32_t n, double stepLevel, uint32_t* out);  // x86-64-v3 builds
};

}  // namespace kv
