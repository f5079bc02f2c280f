/*
 * Renders each preset in memory, measures the result and prints it to standard output, as text or
 * as JSON. A preset is read, planned, rendered and measured in that order, so one that cannot be
 * rendered or runs too long is refused before rendering starts. A preset that fails is reported on
 * standard error and the loop goes on; a failed write to standard output ends the run.
 */
#include "measure.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <thread>

#include "kv2wav.hpp"
#include "measurement.h"
#include "render_plan.h"
#include "silence.h"

namespace kv::tool {

namespace {

// Renders on a renderer of its own, so that each measurement is of the render
// a fresh process gives. Throws std::runtime_error with the reason. The
// measurements run one at a time, so each render may use the idle cores.
presetio::Json measureOne(const std::string& preset, const MeasureSettings& settings) {
  const std::vector<uint8_t> bytes = readPresetInput(preset, settings.extras).loaded();
  kv2wav::Renderer renderer;
  // hardware_concurrency may answer 0 when the count is unknown; the clamp makes that 1 thread,
  // and 16 cores become 8.
  renderer.setThreads(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
  kv2wav::Preset loaded = loadedPreset(bytes);
  kv2wav::RenderOptions options = settings.options();
  const RenderPlan plan = planRender(loaded, options);
  // A plan that is unknown because the preset is legacy still goes on to the render.
  if (!plan.known && plan.reason != KV_PLAN_LEGACY) {
    throw std::runtime_error(planFailure(plan.reason, bytes));
  }
  if (settings.extras.maxSeconds) {
    const std::string over = overLimit(plan, *settings.extras.maxSeconds);
    if (!over.empty()) {
      throw std::runtime_error(over);
    }
  }
  kv2wav::RenderView view;
  try {
    view = renderer.renderInPlace(loaded, options);
  } catch (const kv2wav::Error&) {
    throw std::runtime_error("render failed: no memory for its buffer");
  }
  presetio::Json m = presetio::Json::object();
  m["file"] = preset;
  m["key"] = view.key;
  m["tempo"] = view.tempo;
  // The buffer is measured while the renderer is still in scope; only the numbers leave this
  // function.
  m.update(measureBuffer(view.frames, view.frameCount));
  return m;
}

}  // namespace

int measure(const MeasureSettings& settings) {
  bool failed = false;
  for (const std::string& preset : settings.presets) {
    presetio::Json m;
    try {
      m = measureOne(preset, settings);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "kv2wav: %s: out of memory\n", preset.c_str());
      failed = true;
      continue;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kv2wav: %s: %s\n", preset.c_str(), e.what());
      failed = true;
      continue;
    }
    for (std::string w : measurementWarnings(m)) {
      if (w == "renders silence") {
        const std::string why = silenceWarning(preset, m.value("legacy", false));
        // An empty explanation keeps the plain wording.
        w = why.empty() ? w : why;
      }
      std::fprintf(stderr, "kv2wav: %s: warning: %s\n", preset.c_str(), w.c_str());
    }
    const std::string text = settings.json ? m.dump() + "\n" : describeMeasurement(preset, m);
    // Flushed after each preset, so a write error shows before the next render begins.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      std::fprintf(stderr, "kv2wav: standard output cannot be written\n");
      return 1;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace kv::tool
