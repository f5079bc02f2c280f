#include "effects/effects_unit.h"

#include <algorithm>

#include "platform/cpu_path.h"

namespace kv {

namespace {

constexpr int32_t kSpan = 256;  // samples per pass of the block loop

}  // namespace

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

// Each span runs the stages one after another, each a loop of its own with its state
// in registers. A span no longer than the distance from echo read to echo write reads
// no slot it writes, so the stages see what one sample at a time would. Spans also
// end where an index wraps, so the stages step the indices without a test.
template <typename Sample>
void EffectsUnit::run(const Sample* in, int32_t n, double stepLevel, uint32_t* out) {
  if (bypassed_) {
    output_.runBypassed(in, n, stepLevel, out);
    return;
  }
  const OutputClip clip = output_.clipAt(stepLevel);
  const int32_t longest = echo_.longestSpan(kSpan);
  double wave[kSpan];                        // the wet signal: echo, chorus, filter
  int32_t channel1[kSpan], channel0[kSpan];  // output samples, then smoothed
  for (int32_t start = 0, m = 0; start < n; start += m) {
    m = std::min({n - start, longest, echo_.untilWrap()});
    if (chorus_.on()) {
      m = std::min(m, chorus_.untilWrap());
      chorus_.process(echo_.delayed(), wave, m);
    } else {
      std::copy_n(echo_.delayed(), m, wave);
    }
    echo_.advanceRead(m);
    const Sample* const x = in + start;
    filter_.process(wave, m, inverted_);
    echo_.write(x, wave, m);
    mix_.process(x, wave, m, clip, channel1, channel0);
    output_.limit(channel1, channel0, m);
    OutputStage::pack(channel1, channel0, m, out + start);
  }
}

#ifdef KV2WAV_CPU_V3
KV2WAV_V3_ENTRY void EffectsUnit::runV3(const int16_t* in, int32_t n, double stepLevel,
                                        uint32_t* out) {
  run(in, n, stepLevel, out);
}
#endif

uint32_t EffectsUnit::processSample(double x, double stepLevel) {
  uint32_t frame = 0;
  run(&x, 1, stepLevel, &frame);
  return frame;
}

void EffectsUnit::processBlock(const int16_t* in, int32_t n, double stepLevel, uint32_t* out) {
#ifdef KV2WAV_CPU_V3
  if (cpuPath() == CpuPath::v3) {
    runV3(in, n, stepLevel, out);
    return;
  }
#endif
  run(in, n, stepLevel, out);
}

}  // namespace kv
