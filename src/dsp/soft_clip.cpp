/*
 * Rebuilds the soft-clip curve by summing one-bit steps, mirroring each sum to the negative side.
 */
#include "dsp/soft_clip.h"

namespace kv {

namespace {

#include "dsp/soft_clip_steps.inc"

}  // namespace

constexpr SoftClipTable::SoftClipTable() : values() {
  int32_t v = 0;
  for (int w = 0; w < kSoftClipMax / 32 + 1; ++w) {
    const uint32_t steps = kSoftClipSteps[w];
    // 65535 steps fill 2047 words and 31 bits, so the last word's top bit is skipped.
    for (int b = 0; b < 32 && 32 * w + b < kSoftClipMax; ++b) {
      v += static_cast<int32_t>((steps >> b) & 1u);
      values[kSoftClipMax + 32 * w + b + 1] = v;
      values[kSoftClipMax - 32 * w - b - 1] = -v;
    }
  }
}

constinit const SoftClipTable kSoftClipTable;

}  // namespace kv
