// The effects chain alone, over blocks of the size the render stream pulls,
// in audio seconds per CPU second (counter x_realtime); side_by_side/N/S: N units of the
// every-effect shape (S 0) or bypassed with smoothing (S 1), settings of their own, through
// processBlocks (audio seconds of all N units). KV2WAV_CPU=baseline or v3 picks the path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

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

void sideBySide(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  const bool bypass = state.range(1) != 0;
  std::vector<std::unique_ptr<kv::EffectsUnit>> owned;
  std::vector<kv::EffectsUnit*> units;
  std::vector<std::vector<int16_t>> in(count, std::vector<int16_t>(kBlock));
  std::vector<std::vector<uint32_t>> out(count, std::vector<uint32_t>(kBlock));
  std::vector<const int16_t*> ins;
  std::vector<uint32_t*> outs;
  std::vector<double> levels;
  for (int32_t k = 0; k < count; ++k) {
    kv::EffectSettings p = bypass ? bypassed() : everyEffect();
    p.fxDelay = static_cast<int16_t>(p.fxDelay + 7 * k);
    p.fxPeriod = static_cast<int16_t>(p.fxPeriod + 11 * k);
    p.fxMix = static_cast<int16_t>(p.fxMix + k);
    owned.push_back(std::make_unique<kv::EffectsUnit>());
    units.push_back(owned.back().get());
    units.back()->configure(p, 44.1);
    units.back()->setOutputStage(static_cast<int16_t>(60 + k), static_cast<int16_t>(30 + k));
    for (int32_t i = 0; i < kBlock; ++i) {
      in[k][i] = static_cast<int16_t>((i * (327 + k)) % 60000 - 30000);
    }
    ins.push_back(in[k].data());
    outs.push_back(out[k].data());
    levels.push_back(1.0 - 0.01 * k);
  }
  for (auto _ : state) {
    kv::EffectsUnit::processBlocks(units.data(), ins.data(), levels.data(), outs.data(), count,
                                   kBlock);
    benchmark::DoNotOptimize(out[0].data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * count / 44100.0,
                         benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(chain, every_effect, everyEffect, 30);
BENCHMARK(sideBySide)->Name("side_by_side")->ArgsProduct({{1, 2, 4, 8}, {0, 1}});
BENCHMARK_CAPTURE(chain, state_variable, stateVariable, 0);
BENCHMARK_CAPTURE(chain, bypassed, bypassed, 30);

}  // namespace

BENCHMARK_MAIN();
