// The quarter-sine soft clip of the voice filter's and the effects unit's
// output stages.
#pragma once

#include <cstdint>

namespace kv {

constexpr int kSoftClipMax = 65535;

struct SoftClipTable {
  // Defined in soft_clip.cpp, where the table is built at compile time.
  constexpr SoftClipTable();
  int32_t values[2 * kSoftClipMax + 1];  // index k + kSoftClipMax, signed 16-bit range
};

// Built when the library is compiled (no start-up work, and no floating
// point) and never changed.
extern const SoftClipTable kSoftClipTable;

inline const SoftClipTable& softClipTable() {
  return kSoftClipTable;
}

// Index -65535..65535 (callers clamp first).
inline int32_t softClip(int32_t k) {
  return kSoftClipTable.values[k + kSoftClipMax];
}

}  // namespace kv
