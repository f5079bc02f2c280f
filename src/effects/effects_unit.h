// The output effects unit: echo, chorus, inversion, effects filter, stereo mix
// with auto-pan, and the soft-clipping output stage. One global instance.
#pragma once

#include <cstdint>

#include "effects/slew_limiter.h"

namespace kv {

// The seventeen signed 16-bit words at the start of a preset's effects record,
// in stored order. The engine copies them in, so this area needs no preset code.
struct EffectParams {
  int16_t fxMix = 0;            // wet percentage
  int16_t fxLegacyBalance = 0;  // not read here
  int16_t fxDelay = 0;          // echo delay in ticks; half period of the echo-pan
  int16_t fxFeedback = 0;       // echo feedback percentage
  int16_t fxDepth = 0;          // chorus depth percentage
  int16_t fxSweepRange = 0;     // filter sweep range
  int16_t fxPeriod = 0;         // chorus, sweep and wet/dry pan time in ticks
  int16_t fxSpread = 0;         // stereo spread percentage
  int16_t fxFilterMix = 0;      // filter wet percentage
  int16_t fxResonance = 0;      // 0..100
  int16_t fxFrequency = 0;      // 0..100
  int16_t fxPanSweep = 0;
  int16_t fxEchoPan = 0;
  int16_t fxInvert = 0;
  int16_t fxBypass = 0;
  int16_t fxNotch = 0;
  int16_t fxFilterType = 0;  // nonzero: resonator; zero: state-variable
};
static_assert(sizeof(EffectParams) == 34);

constexpr int32_t kEffectLineSize = 196608;

class EffectsUnit {
 public:
  // How a variant of the sample loop takes one per-render choice: fixed off,
  // fixed on, or read from the fields at the start of the block.
  enum class Fix : uint8_t { off, on, any };
  struct Variant {
    Fix chorus, filter, resonator, panSweep, echoPan;
  };

  EffectsUnit();
  EffectsUnit(const EffectsUnit&) = delete;
  EffectsUnit& operator=(const EffectsUnit&) = delete;

  void configure(const EffectParams& block);
  void setOutputStage(int16_t gainPercent, int16_t smoothing);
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
  double chorusLine[kEffectLineSize] = {};
  double chorusReadPos = 0.0;  // fractional slot, 0 <= pos < kEffectLineSize
  int32_t chorusWriteIndex = 0;
  double chorusRate = 0.0;  // read advance per sample
  double chorusRateStep = 0.0, chorusRateMax = 0.0, chorusRateMin = 0.0;
  double echoLine[kEffectLineSize] = {};
  int32_t echoWriteIndex = 0;
  int32_t echoLength = 0;  // delay in samples, 0..kEffectLineSize - 1
  int32_t echoReadIndex = 0;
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
  void setFilterAndMix(const EffectParams& block);
  // The chain over a block with its state in locals, written back at the end.
  template <Variant V, typename Sample>
  void run(const Sample* in, int32_t n, double stepLevel, uint32_t* out);
};

}  // namespace kv
