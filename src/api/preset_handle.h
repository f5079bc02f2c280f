// What a host holds: the record of its last load, the buffer of its last own
// render and, for a file of the older version, the legacy library's handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "preset/preset.h"

namespace kv {

// The object the exports hand to hosts keeps the layout hosts of the DLL
// were built against: a virtual destructor, then the fields below in order.
class PresetHandle {
 public:
  PresetHandle() = default;
  virtual ~PresetHandle();
  PresetHandle(const PresetHandle&) = delete;
  PresetHandle& operator=(const PresetHandle&) = delete;

  // Takes a buffer made with new[] (or null) as the render buffer and
  // releases the one recorded before.
  void recordSamples(uint32_t* buffer, int32_t frames);

  Preset* preset = nullptr;     // owned
  uint32_t* samples = nullptr;  // owned, new[]; packed stereo frames
  int32_t loadError = 0;        // what getLastLoadError reports for an own preset
  int32_t loadResult = 0;       // non-zero exactly while a usable preset is held
  int32_t frameCount = 0;       // frames in samples
  uintptr_t legacyHandle = 0;   // kv2wav16 handle; non-zero: every call goes there
  // A render of it runs (on any renderer): loads, renders and deletes of it
  // are refused until it ends.
  std::atomic<bool> rendering{false};
};

}  // namespace kv
