// How long a render will be, asked of the library before rendering
// (kvPlanPreset): `info`'s length and `--max-seconds`.
#pragma once

#include <cstdint>
#include <string>

#include "kv2wav.h"
#include "preset_io.h"

namespace kv::tool {

struct RenderPlan {
  bool known = false;  // the library could say
  int64_t frames = 0;
  std::string why;  // when not known
};

// For a loaded handle and the request it will render.
RenderPlan planRender(PresetHandle* handle, const RenderRequest& request);

// "358609 frames, 8.132 s".
std::string lengthText(int64_t frames);

// `--max-seconds`: the reason to refuse a render of this plan, or empty.
std::string overLimit(const RenderPlan& plan, double maxSeconds);

// `info`: "frames" and "seconds" of the preset as stored (null when the
// library cannot say), and "lengthNote" with the reason then.
void addRenderLength(Json& summary, const std::string& path);

}  // namespace kv::tool
