// The effects chain alone, over blocks of the size the render stream pulls,
// in audio seconds per CPU second (counter x_realtime).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "effects/effects_unit.h"
#include "sources/tables.h"

namespace {

constexpr int32_t kBlock = 200;

// Every word 0.
kv::EffectSettings cleared() {
  kv::EffectSettings p;
  p.fxMix = 0;
  p.fxDelay = 0;
  p.fxSpread = 0;
  p.fxFilterMix = 0;
  p.fxResonance = 0;
  return p;
}

// Settings of the golden all_effects preset: resonator sweep, chorus,
// wet/dry pan, echo with feedback, smoothing.
kv::EffectSettings everyEffect() {
  kv::EffectSettings p = cleared();
  p.fxMix = 45;
  p.fxDelay = 90;
  p.fxFeedback = 40;
  p.fxDepth = 60;
  p.fxSweepRange = 60;
  p.fxPeriod = 400;
  p.fxSpread = 70;
  p.fxFilterMix = 80;
  p.fxResonance = 60;
  p.fxFrequency = 20;
  p.fxPanSweep = 1;
  p.fxFilterType = 1;
  return p;
}

// State-variable notch with sweep, echo-pan and inversion, no chorus.
kv::EffectSettings stateVariable() {
  kv::EffectSettings p = cleared();
  p.fxMix = 55;
  p.fxDelay = 120;
  p.fxFeedback = 25;
  p.fxSweepRange = 80;
  p.fxPeriod = 250;
  p.fxSpread = 50;
  p.fxFilterMix = 70;
  p.fxResonance = 50;
  p.fxFrequency = 40;
  p.fxEchoPan = 1;
  p.fxInvert = 1;
  p.fxNotch = 1;
  return p;
}

kv::EffectSettings bypassed() {
  kv::EffectSettings p = cleared();
  p.fxBypass = 1;
  return p;
}

void chain(benchmark::State& state, kv::EffectSettings (*settings)(), int16_t smoothing) {
  auto unit = std::make_unique<kv::EffectsUnit>();
  unit->configure(settings(), 44.1);
  unit->setOutputStage(60, smoothing);
  int16_t in[kBlock];
  for (int32_t i = 0; i < kBlock; ++i) {
    in[i] = static_cast<int16_t>(i * 327 - 32700);
  }
  uint32_t out[kBlock];
  for (auto _ : state) {
    unit->processBlock(in, kBlock, 1.0, out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / 44100.0, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(chain, every_effect, everyEffect, 30);
BENCHMARK_CAPTURE(chain, state_variable, stateVariable, 0);
BENCHMARK_CAPTURE(chain, bypassed, bypassed, 30);

}  // namespace

BENCHMARK_MAIN();
