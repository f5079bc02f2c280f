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

void EffectsUnit::retune(const EffectSettings& block, double samplesPerTick) {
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
  // Bypassed units run one loop whatever else they hold.
  return bypassed_ ? 1u : 2u;
}

void EffectsUnit::processBlocks(EffectsUnit* const* units, const int16_t* const* in,
                                const double* stepLevels, uint32_t* const* out, int32_t count,
                                int32_t n) {
  effectsKernels().blocks(units, in, stepLevels, out, count, n);
}

}  // namespace kv
