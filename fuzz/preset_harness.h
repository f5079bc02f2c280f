// One fuzz input for the preset reader and the render driver, shared by the
// fuzz target and the regression tests that replay its findings.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_input.h"

namespace kv {
struct Preset;
}

namespace kv::fuzz {

// Frames the render driver would produce for this preset and request, found
// with the driver's own stream set-up; -1 when the driver refuses the render
// before it allocates (no tick length, no buffer size).
int64_t plannedFrames(const Preset& loaded, const FuzzRequest& r);

// Loads and renders one input through the C API. Returns an empty string,
// or what went wrong that the sanitizers cannot see (a broken promise of
// the API). Runs of more than kMaxFuzzFrames are not rendered.
std::string runPresetInput(const uint8_t* data, size_t size);

}  // namespace kv::fuzz
