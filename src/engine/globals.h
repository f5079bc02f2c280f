// The renderer of the library's default exports, one per process.
#pragma once

#include "engine/renderer.h"

namespace kv {

extern Renderer defaultRenderer;

}  // namespace kv
