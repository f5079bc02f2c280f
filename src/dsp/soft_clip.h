// The quarter-sine soft clip of the voice filter's and the effects unit's
// output stages.
#pragma once

#include <cstdint>

namespace kv {

constexpr int kSoftClipMax = 65535;

struct SoftClipTable {
  SoftClipTable();
  int32_t values[2 * kSoftClipMax + 1];  // index k + kSoftClipMax, signed 16-bit range
};

// Built on first use (inside a render, in the library's floating-point mode;
// thread-safe) and never changed.
inline const SoftClipTable& softClipTable() {
  static const SoftClipTable table;
  return table;
}

// Index -65535..65535 (callers clamp first).
inline int32_t softClip(int32_t k) {
  return softClipTable().values[k + kSoftClipMax];
}

}  // namespace kv
