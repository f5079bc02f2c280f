/*
 * Asks the library for a render's length without rendering, and words the answer for messages and
 * the JSON summary. planRender makes the query, and the other functions read its RenderPlan, where
 * `frames` counts just when `known` is set and `why` is filled otherwise.
 */
#include "render_plan.h"

#include <cmath>
#include <cstdio>

namespace kv::tool {

namespace {

// Frames per second, for converting between frames and seconds.
constexpr double kRate = 44100;

std::string reasonText(int32_t reason) {
  switch (reason) {
    case KV_PLAN_NO_PRESET:
      return "no preset loaded";
    case KV_PLAN_TEMPO:
      return "the tempo is 0 or below";
    case KV_PLAN_NEGATIVE_LENGTH:
      return "a negative tail, pass count or echo delay";
    case KV_PLAN_TOO_LONG:
      return "longer than the library's frame limit";
    case KV_PLAN_LEGACY:
      return "an older file version: the legacy library decides its length";
    default:
      return "the library cannot say";
  }
}

}  // namespace

RenderPlan planRender(PresetHandle* handle, const RenderRequest& request) {
  RenderPlan plan;
  int32_t reason = 0;
  plan.known = kvPlanPreset(handle, &request, &plan.frames, &reason) != 0;
  if (!plan.known) {
    plan.why = reasonText(reason);
  }
  return plan;
}

std::string lengthText(int64_t frames) {
  // The longest int64_t value with its seconds takes about 50 characters, so nothing is cut off.
  char text[64];
  std::snprintf(text, sizeof text, "%lld frames, %.3f s", static_cast<long long>(frames),
                static_cast<double>(frames) / kRate);
  return text;
}

std::string overLimit(const RenderPlan& plan, double maxSeconds) {
  // The limit is inclusive: with 2 seconds, 88200 frames pass and 88201 are refused. An unknown
  // length is not refused here.
  if (!plan.known || static_cast<double>(plan.frames) <= maxSeconds * kRate) {
    return "";
  }
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", maxSeconds);
  return "the render would be " + lengthText(plan.frames) + ", longer than --max-seconds " + limit;
}

void addRenderLength(Json& summary, const std::string& path) {
  // Frees the handle on every way out, including an exception from the summary.
  struct Handle {
    PresetHandle* h = createPreset();
    ~Handle() { deletePreset(h); }
  } handle;
  RenderPlan plan;
  if (handle.h == nullptr || loadPreset(handle.h, path.c_str()) == 0) {
    plan.why = "the library does not load it";
  } else {
    RenderRequest request{};
    // A negative key and tempo stand for the preset's own, so the length is that of the preset as
    // stored.
    request.key = -1;
    request.tempo = -1;
    request.sequenceBars = 1;
    plan = planRender(handle.h, request);
  }
  summary["frames"] = plan.known ? Json(plan.frames) : Json(nullptr);
  // Rounded to milliseconds: 100000 frames are 2.26757 s and are given as 2.268.
  summary["seconds"] =
      plan.known ? Json(std::round(static_cast<double>(plan.frames) / kRate * 1000) / 1000)
                 : Json(nullptr);
  if (!plan.known) {
    summary["lengthNote"] = plan.why;
  }
}

}  // namespace kv::tool
