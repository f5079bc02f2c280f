// What `render` and `measure` load when the preset is not taken as the file
// stands: read from standard input (`-`), or with the command line's steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kv2wav.h"
#include "notes_options.h"

namespace kv::tool {

struct RenderInputs {
  std::optional<PreparedSteps> steps;
};

// The bytes to load instead of the file, or nothing to load the file by its
// path. Throws InputError with the reason.
std::optional<std::vector<uint8_t>> presetBytes(const std::string& preset,
                                                const RenderInputs& inputs);

// loadPreset of those bytes: 1 success, 0 failure, with the reason in `why`.
int32_t loadPresetBytes(PresetHandle* handle, const std::vector<uint8_t>& bytes, std::string& why);

}  // namespace kv::tool
