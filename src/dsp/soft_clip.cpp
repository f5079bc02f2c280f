#include "dsp/soft_clip.h"

namespace kv {

namespace {

#include "dsp/soft_clip_steps.inc"

}  // namespace

SoftClipTable::SoftClipTable() {
  int32_t v = 0;
  values[kSoftClipMax] = 0;
  for (int j = 1; j <= kSoftClipMax; ++j) {
    v += static_cast<int32_t>((kSoftClipSteps[(j - 1) / 32] >> ((j - 1) % 32)) & 1u);
    values[kSoftClipMax + j] = v;
    values[kSoftClipMax - j] = -v;
  }
}

}  // namespace kv
