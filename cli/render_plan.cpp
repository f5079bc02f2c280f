#include "render_plan.h"

#include <cmath>
#include <cstdio>

namespace kv::tool {

namespace {

// Frames per second, for converting between frames and seconds.
constexpr double kRate = 44100;

}  // namespace

RenderPlan planRender(const kv2wav::Preset& preset, const kv2wav::RenderOptions& options) {
  RenderPlan plan;
  try {
    plan.frames = preset.plannedFrames(options);
    plan.known = true;
  } catch (const kv2wav::Error& e) {
    plan.reason = e.reason();
    plan.why = kvPlanReasonText(plan.reason);
  }
  return plan;
}

std::string planFailure(int32_t reason, const std::vector<uint8_t>& preset) {
  Preset p;
  try {
    p = presetio::decodeImage(preset).record;
  } catch (const presetio::InputError&) {
  }
  std::vector<std::string> fields;
  if (reason == KV_PLAN_TEMPO) {
    fields.push_back("tempo " + std::to_string(p.tempo));
  } else if (reason == KV_PLAN_NEGATIVE_LENGTH) {
    if (p.tailTicks < 0) {
      fields.push_back("tailTicks " + std::to_string(p.tailTicks));
    }
    if (p.repeatCount < 0) {
      fields.push_back("repeatCount " + std::to_string(p.repeatCount));
    }
    if ((p.renderOptions & kRenderAddDelay) != 0 && p.effects.fxDelay < 0) {
      fields.push_back("effects.fxDelay " + std::to_string(p.effects.fxDelay));
    }
  }
  std::string why = std::string("render failed: ") + kvPlanReasonText(reason);
  for (size_t i = 0; i < fields.size(); ++i) {
    why += (i == 0 ? " (" : ", ") + fields[i];
  }
  return fields.empty() ? why : why + ")";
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

void addRenderLength(presetio::Json& summary, const std::string& path) {
  RenderPlan plan;
  try {
    plan = planRender(kv2wav::Preset::fromFile(path), {});
  } catch (const kv2wav::Error&) {
    plan.why = "the library does not load it";
  }
  summary["frames"] = plan.known ? presetio::Json(plan.frames) : presetio::Json(nullptr);
  summary["seconds"] =
      plan.known
          ? presetio::Json(std::round(static_cast<double>(plan.frames) / kRate * 1000) / 1000)
          : presetio::Json(nullptr);
  if (!plan.known) {
    summary["lengthNote"] = plan.why;
  }
}

}  // namespace kv::tool
