/*
 * Sets the effects unit's stages from a settings block and sends its samples to the block loop
 * built for the process's CPU path. retune acts only after configure has taken the unit out of
 * bypass, and the output stage is set apart from both. The batched loop compares laneShape()
 * values to find neighbours it can run together.
 */
#include "effects/effects_unit.h"

#include "effects/effects_kernels.h"
#include "platform/cpu_path.h"

namespace kv {

void EffectsUnit::configure(const EffectSettings& block, double samplesPerTick) {
  bypassed_ = block.fxBypass != 0;
  if (bypassed_) {
    chorus_.switchOff();
    return;
  }
  echo_.configure(block, samplesPerTick);
  chorus_.configure(block, samplesPerTick);
  inverted_ = block.fxInvert != 0;
  filter_.configure(block, samplesPerTick);
  mix_.configure(block, samplesPerTick);
}

void EffectsUnit::renew() {
  bypassed_ = true;
  echo_.renew();
  chorus_.renew();
  inverted_ = false;
  filter_ = EffectsFilter{};
  mix_ = StereoMix{};
  // configure doesn't touch this stage, so gain and smoothing need setOutputStage again.
  output_ = OutputStage{};
}

void EffectsUnit::retune(const EffectSettings& block, double samplesPerTick) {
  // Entering or leaving bypass takes configure, which skips the stages' setup while bypassed.
  if (bypassed_ || block.fxBypass != 0) {
    return;
  }
  echo_.retune(block, samplesPerTick);
  chorus_.retune(block, samplesPerTick);
  inverted_ = block.fxInvert != 0;
  filter_.retune(block, samplesPerTick);
  mix_.retune(block, samplesPerTick);
}

void EffectsUnit::setOutputStage(int16_t gainPercent, int16_t smoothing) {
  output_.configure(gainPercent, smoothing);
}

const EffectsKernels& effectsKernels() {
#ifdef KV2WAV_CPU_V3
  if (cpuPath() == CpuPath::v3) {
    return v3::effectsKernels;
  }
#endif
  return baseline::effectsKernels;
}

uint32_t EffectsUnit::processSample(double x, double stepLevel) {
  return effectsKernels().sample(*this, x, stepLevel);
}

void EffectsUnit::processBlock(const int16_t* in, int32_t n, double stepLevel, uint32_t* out) {
  effectsKernels().block(*this, in, n, stepLevel, out);
}

uint32_t EffectsUnit::laneShape() const {
  const uint32_t smoothing = output_.smoothing_ ? 2u : 0u;
  // Bypassed units run one loop whatever else they hold.
  if (bypassed_) {
    return 1u | smoothing;
  }
  // A filter that is off keeps its kind and sweep from before, which choose nothing.
  const bool filter = filter_.on_;
  const auto bit = [](bool on, int at) { return on ? 1u << at : 0u; };
  // Smoothing, chorus and echo feedback alone give 2 + 4 + 256 = 262. echoPans_ counts only
  // without panSweeps_, as in the mix loop.
  return smoothing | bit(chorus_.on(), 2) | bit(inverted_, 3) | bit(filter, 4) |
         bit(filter && filter_.resonator_, 5) | bit(filter && filter_.notch_, 6) |
         bit(filter && filter_.sweeping_, 7) | bit(echo_.feedbackOn_, 8) | bit(mix_.panSweeps_, 9) |
         bit(!mix_.panSweeps_ && mix_.echoPans_, 10);
}

// A repeated unit would lose changes, since lanes load state first and store it back at the end.
void EffectsUnit::processBlocks(EffectsUnit* const* units, const int16_t* const* in,
                                const double* stepLevels, uint32_t* const* out, int32_t count,
                                int32_t n) {
  effectsKernels().blocks(units, in, stepLevels, out, count, n);
}

}  // namespace kv
