// The effects unit's block loop, compiled once for each CPU path
// (src/CMakeLists.txt) into namespace kv::KV2WAV_PATH.
#include "effects/effects_kernels.h"

#include <algorithm>

#include "effects/effects_unit.h"
#include "platform/cpu_path.h"

namespace kv {

namespace {

constexpr int32_t kSpan = 256;  // samples per pass of the block loop

}  // namespace

// Each span runs the stages one after another, each a loop of its own with its state
// in registers. A span no longer than the distance from echo read to echo write reads
// no slot it writes, so the stages see what one sample at a time would. Spans also
// end where an index wraps, so the stages step the indices without a test.
// Inlined into this compilation's entries, which are flattened.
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

// The kernels' way to the unit's block loop: defined alike in each path's
// compilation, and inlined into its entries.
struct EffectsKernel {
  template <typename Sample>
  [[gnu::always_inline]] static void run(EffectsUnit& unit, const Sample* in, int32_t n,
                                         double stepLevel, uint32_t* out) {
    unit.run(in, n, stepLevel, out);
  }
};

}  // namespace kv

namespace kv::KV2WAV_PATH {

namespace {

KV2WAV_KERNEL void block(EffectsUnit& unit, const int16_t* in, int32_t n, double stepLevel,
                         uint32_t* out) {
  EffectsKernel::run(unit, in, n, stepLevel, out);
}

KV2WAV_KERNEL uint32_t sample(EffectsUnit& unit, double x, double stepLevel) {
  uint32_t frame = 0;
  EffectsKernel::run(unit, &x, 1, stepLevel, &frame);
  return frame;
}

KV2WAV_KERNEL void blocks(EffectsUnit* const* units, const int16_t* const* in,
                          const double* stepLevels, uint32_t* const* out, int32_t count,
                          int32_t n) {
  for (int32_t k = 0; k < count; ++k) {
    EffectsKernel::run(*units[k], in[k], n, stepLevels[k], out[k]);
  }
}

}  // namespace

const EffectsKernels effectsKernels = {block, sample, blocks};

}  // namespace kv::KV2WAV_PATH
