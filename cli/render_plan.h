// How long a render will be, asked of the library before rendering
// (kvPlanPreset): `info`'s length and `--max-seconds`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kv2wav.hpp"
#include "presetio/presetio.h"

namespace kv::tool {

struct RenderPlan {
  bool known = false;  // the library could say
  int64_t frames = 0;
  int32_t reason = KV_PLAN_OK;  // a KvPlanReason
  std::string why;              // when not known
};

// For a loaded preset and the render it will be asked for.
RenderPlan planRender(const kv2wav::Preset& preset, const kv2wav::RenderOptions& options);

// Why the library plans no render of the preset (its file bytes), in the
// library's words with the record's fields that the reason is about:
// "render failed: the tempo is 0 or below (tempo -5)".
std::string planFailure(int32_t reason, const std::vector<uint8_t>& preset);

// "358609 frames, 8.132 s".
std::string lengthText(int64_t frames);

// `--max-seconds`: the reason to refuse a render of this plan, or empty.
std::string overLimit(const RenderPlan& plan, double maxSeconds);

// `info`: "frames" and "seconds" of the preset as stored (null when the
// library cannot say), and "lengthNote" with the reason then.
void addRenderLength(presetio::Json& summary, const std::string& path);

}  // namespace kv::tool
