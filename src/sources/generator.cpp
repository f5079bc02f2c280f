/*
 * Adds an offset to the base pitch, wrapping at 16 bits.
 */
#include "sources/generator.h"

#include "base/intmath.h"

namespace kv {

void Generator::setPitch(uint16_t offset) {
  pitch = wrapU16(static_cast<int32_t>(basePitch) + offset);
}

void Generator::restart(bool) {}

}  // namespace kv
