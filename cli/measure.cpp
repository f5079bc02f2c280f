#include "measure.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "measurement.h"
#include "presetio/presetio.h"
#include "render_plan.h"
#include "silence.h"

namespace kv::tool {

namespace {

// Renders on a renderer of its own, so that each measurement is of the render
// a fresh process gives; "M json" or "E reason". The measurements run one at a
// time, so each render may use the idle cores.
std::string measureOne(const std::string& preset, const MeasureSettings& settings) {
  try {
    const std::vector<uint8_t> bytes = readPresetInput(preset, settings.extras).loaded();
    struct Handle {
      PresetHandle* h = createPreset();
      KvRenderer* renderer = kvCreateRenderer();
      ~Handle() {
        deletePreset(h);
        kvDeleteRenderer(renderer);
      }
    } handle;
    std::string why;
    if (handle.h == nullptr || handle.renderer == nullptr) {
      return "E out of memory";
    }
    kvSetRendererThreads(handle.renderer, static_cast<int32_t>(std::clamp(
                                              std::thread::hardware_concurrency(), 1u, 8u)));
    if (loadPresetBytes(handle.h, bytes, why) == 0) {
      return "E " + why;
    }
    RenderRequest request{};
    request.key = settings.key;
    request.tempo = settings.tempo;
    request.sequenceBars = settings.singleNote ? 0 : 1;
    const RenderPlan plan = planRender(handle.h, request);
    if (!plan.known && plan.reason != KV_PLAN_LEGACY) {
      return "E " + planFailure(plan.reason, bytes);
    }
    if (settings.extras.maxSeconds) {
      const std::string over = overLimit(plan, *settings.extras.maxSeconds);
      if (!over.empty()) {
        return "E " + over;
      }
    }
    if (kvGenPreset(handle.renderer, handle.h, &request) == 0 || request.sampleCount < 0) {
      return "E render failed: no memory for its buffer";
    }
    presetio::Json m = presetio::Json::object();
    m["file"] = preset;
    m["key"] = request.key;
    m["tempo"] = request.tempo;
    m.update(measureBuffer(request.samples, static_cast<size_t>(request.sampleCount) / 2));
    return "M " + m.dump();
  } catch (const std::exception& e) {
    return std::string("E ") + e.what();
  }
}

}  // namespace

int measure(const MeasureSettings& settings) {
  bool failed = false;
  for (const std::string& preset : settings.presets) {
    const std::string reply = measureOne(preset, settings);
    if (reply[0] != 'M') {
      std::fprintf(stderr, "kv2wav: %s: %s\n", preset.c_str(), reply.c_str() + 2);
      failed = true;
      continue;
    }
    const presetio::Json m = presetio::Json::parse(reply.substr(2));
    for (std::string w : measurementWarnings(m)) {
      if (w == "renders silence") {
        const std::string why = silenceWarning(preset, m.value("legacy", false));
        w = why.empty() ? w : why;
      }
      std::fprintf(stderr, "kv2wav: %s: warning: %s\n", preset.c_str(), w.c_str());
    }
    const std::string text = settings.json ? m.dump() + "\n" : describeMeasurement(preset, m);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      std::fprintf(stderr, "kv2wav: standard output cannot be written\n");
      return 1;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace kv::tool
