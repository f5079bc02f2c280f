// Settings that make a preset render silence, for a warning from `info`
// and `render`.
#pragma once

#include <string>
#include <vector>

#include "preset/preset.h"

namespace kv::tool {

// Each reason in words ("the amplitude envelope never opens"); empty when
// none of the known causes holds.
std::vector<std::string> silenceReasons(const Preset& loaded);

// "renders silence: " and the reasons for the preset file at `path` (an
// older file version always renders silence); empty when none is known.
std::string silenceWarning(const std::string& path, bool legacy);

}  // namespace kv::tool
