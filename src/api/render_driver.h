#pragma once

#include "kv2wav.h"

namespace kv {

class PresetHandle;

// One own render of the handle's preset as the request asks: records the
// buffer in the handle and the request. 1 success, 0 failure.
int runRenderDriver(PresetHandle& handle, RenderRequest& request);

}  // namespace kv
