// The shared preset mapping (presetio/: file bytes, JSON, field paths) under
// the tool's namespace, so that the tool names its types and functions as
// its own.
#pragma once

#include "presetio/presetio.h"

namespace kv::tool {

using namespace kv::presetio;

}  // namespace kv::tool
