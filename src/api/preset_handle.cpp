/*
 * Frees a handle's preset and render buffer; its legacy handle must be released beforehand.
 */
#include "api/preset_handle.h"

namespace kv {

PresetHandle::~PresetHandle() {
  delete preset;
  delete[] samples;
}

void PresetHandle::recordSamples(uint32_t* buffer, int32_t frames) {
  delete[] samples;
  samples = buffer;
  frameCount = buffer != nullptr ? frames : 0;
}

}  // namespace kv
