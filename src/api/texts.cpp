// The native library's words for its load codes and plan reasons, so that
// every front gives the same reason; hosts print these texts as they are.
#include "api/render_driver.h"
#include "kv2wav.h"

#if defined(KV2WAV_NATIVE_API)
static_assert(kv::kMaxRenderFrames == 536870911, "the limit's text names its frames");

extern "C" const char* kvLoadErrorText(int32_t code) {
  switch (code) {
    case KV2WAV_LOAD_OK:
      return "is too short to be a preset file";
    case KV2WAV_LOAD_CANNOT_OPEN:
      return "cannot be opened";
    case KV2WAV_LOAD_NOT_A_PRESET:
      return "is not a preset file, or of a newer file version";
    case KV2WAV_LOAD_TRUNCATED:
      return "ends early";
    default:
      return "cannot be loaded";
  }
}

extern "C" const char* kvPlanReasonText(int32_t reason) {
  switch (reason) {
    case KV_PLAN_OK:
      return "nothing in the preset or the request stops the render";
    case KV_PLAN_NO_PRESET:
      return "no preset loaded";
    case KV_PLAN_TEMPO:
      return "the tempo is 0 or below";
    case KV_PLAN_NEGATIVE_LENGTH:
      return "a negative tail, repeat count or added echo delay";
    case KV_PLAN_TOO_LONG:
      return "longer than the 536870911-frame limit (12174 s)";
    case KV_PLAN_LEGACY:
      return "an older file version: the legacy library decides its length";
    default:
      return "an unknown reason";
  }
}
#endif
