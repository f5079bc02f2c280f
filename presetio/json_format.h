// JSON text for people: objects one key per line, arrays of plain values on
// one line, so that a preset reads as a page rather than a column.
#pragma once

#include <string>

#include "presetio/preset_json.h"

namespace kv::presetio {

std::string formatJson(const Json& json);

}  // namespace kv::presetio
