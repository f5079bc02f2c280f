/*
 * Seeds the glide from the present pitch only when no glide was set before.
 */
#include "sources/table_oscillator.h"

#include "base/intmath.h"

namespace kv {

void TableOscillator::setGlide(uint16_t time) {
  if (glideTime == 0) {
    glideAccumulator = static_cast<uint32_t>(pitch) << 16;
  }
  glideTime = wrapU16(time * 25);
  glideActive = glideTime;
}

}  // namespace kv
