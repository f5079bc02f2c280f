#include "dsp/soft_clip.h"

#include "base/intmath.h"
#include "base/sine.h"

namespace kv {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSoftClipStep = kPi / 131072.0;
static_assert(kSoftClipStep == 2.3968449810713143e-05);

}  // namespace

SoftClipTable::SoftClipTable() {
  double angle = 0.0;
  for (int j = 0; j <= kSoftClipMax; ++j) {
    const int32_t v = truncToInt(sine(angle) * 32767.0);
    values[kSoftClipMax + j] = v;
    values[kSoftClipMax - j] = -v;
    angle = angle + kSoftClipStep;
  }
}

}  // namespace kv
