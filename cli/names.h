// Words the tool shows for numbers of the preset and the library: counts,
// and the keys and note names of the shared mapping under the tool's
// namespace.
#pragma once

#include <cstddef>
#include <string>

#include "preset_io.h"
#include "presetio/keys.h"

namespace kv::tool {

// "1 frame", "2 frames": a count with its noun, plural by an s.
std::string counted(size_t count, const std::string& noun);

using presetio::keyRefusal;
using presetio::keyText;
using presetio::kHighestKey;
using presetio::noteName;
using presetio::noteNumber;
using presetio::parseKey;

}  // namespace kv::tool
