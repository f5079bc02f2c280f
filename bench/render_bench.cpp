// Whole renders of the example presets through the render driver.
#include <benchmark/benchmark.h>

#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "golden_presets.h"
#include "kv2wav.h"

namespace {

// Building the preset and filling the handle stay outside the timed loop, so only genPreset and
// the request setup are measured.
void renderPreset(benchmark::State& state, kv::Preset (*build)()) {
  PresetHandle* handle = createPreset();
  // The preset goes straight into the handle and loadResult is set by hand, so no file has to be
  // read.
  handle->preset = new kv::Preset(build());
  handle->loadResult = 1;
  double audioSeconds = 0.0;
  for (auto _ : state) {
    // A fresh request each time, because genPreset writes its results into it.
    RenderRequest request{};
    request.key = -1;
    request.tempo = -1;
    request.sequenceBars = 1;
    if (genPreset(handle, &request) != 1) {
      state.SkipWithError("render failed");
      break;
    }
    benchmark::DoNotOptimize(request.samples);
    audioSeconds += handle->frameCount / 44100.0;
  }
  // kIsRate divides the total by the elapsed time: 20 seconds of audio in 0.1 seconds show as 200.
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  // The length of the last render alone, not the sum.
  state.counters["audio_seconds"] = handle->frameCount / 44100.0;
  deletePreset(handle);
}

BENCHMARK_CAPTURE(renderPreset, plain_note, kv::golden::plainNote)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderPreset, plain_sequence, kv::golden::plainSequence)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderPreset, slide_sequence, kv::golden::slideSequence)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderPreset, all_effects, kv::golden::allEffects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderPreset, textures, kv::golden::textures)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
