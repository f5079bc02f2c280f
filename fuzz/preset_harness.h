// One fuzz input for the preset reader and the render driver, shared by the
// fuzz target and the regression tests that replay its findings.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "kv2wav.h"

namespace kv::fuzz {

// Frames a render of the handle's preset with this request would give
// (kvPlanPreset); -1 when the render would fail.
int64_t plannedFrames(PresetHandle* handle, const FuzzRequest& r);

// Loads and renders one input through the C API. Returns an empty string,
// or what went wrong that the sanitizers cannot see (a broken promise of
// the API). Runs of more than kMaxFuzzFrames are not rendered.
std::string runPresetInput(const uint8_t* data, size_t size);

}  // namespace kv::fuzz
