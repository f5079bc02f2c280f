// Settings that make a preset render silence, in the words the tool and the
// editor page show.
#pragma once

#include <string>
#include <vector>

#include "preset/preset.h"

namespace kv::presetio {

// Each reason in words ("the amplitude envelope never opens"); empty when
// none of the known causes holds.
std::vector<std::string> silenceReasons(const Preset& loaded);

}  // namespace kv::presetio
