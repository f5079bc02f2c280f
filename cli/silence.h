// Settings that make a preset render silence, for a warning from `info`
// and `render`.
#pragma once

#include <string>
#include <vector>

#include "presetio/silence.h"

namespace kv::tool {

using presetio::silenceReasons;

// "renders silence: " and the reasons for the preset file at `path` (an
// older file version always renders silence); empty when none is known.
std::string silenceWarning(const std::string& path, bool legacy);

}  // namespace kv::tool
