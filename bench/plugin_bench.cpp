// The plugin's cost: one instance (the instrument every format wraps) playing
// the pattern of bench/presets' plain and full presets a block at a time, at
// 64 and 512 frames; and 16 instances in one process on 4 threads, 64-frame
// blocks; and the full preset in silence after its sound. x_realtime is audio seconds per second
// (of one core for one instance): an instance takes 100 / x_realtime percent of a core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instrument.h"
#include "presetio/presetio.h"

namespace {

std::vector<uint8_t> benchPreset(const std::string& name) {
  std::ifstream in(std::string(KV2WAV_BENCH_PRESETS) + "/" + name + ".json");
  std::stringstream text;
  text << in.rdbuf();
  kv::presetio::PresetImage image = kv::presetio::fromJson(text.str());
  return kv::presetio::encodeImage(image);
}

std::unique_ptr<kv2wav::plugin::Instrument> playing(const std::string& name) {
  auto instrument = std::make_unique<kv2wav::plugin::Instrument>();
  const std::vector<uint8_t> bytes = benchPreset(name);
  std::string reason;
  if (!instrument->loadState(bytes.data(), bytes.size(), &reason)) {
    return nullptr;
  }
  return instrument;
}

void block(kv2wav::plugin::Instrument& instrument, std::vector<float>& left,
           std::vector<float>& right, bool first) {
  instrument.begin(left.data(), right.data(), static_cast<uint32_t>(left.size()));
  if (first) {
    instrument.transport(0, {true, 120, 0, 4});
  }
  instrument.end();
}

void oneInstance(benchmark::State& state, const char* name) {
  const auto instrument = playing(name);
  if (!instrument) {
    state.SkipWithError("the preset did not load");
    return;
  }
  std::vector<float> left(static_cast<size_t>(state.range(0))), right(left.size());
  bool first = true;
  double audio = 0;
  for (auto _ : state) {
    block(*instrument, left, right, first);
    first = false;
    benchmark::DoNotOptimize(left.data());
    audio += static_cast<double>(left.size()) / 44100.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(oneInstance, plain, "plain")->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oneInstance, full, "full")->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

// The full preset after its sound has ended: the transport stopped, 60 s of
// echo and chorus decaying in silence, where values fall towards the
// denormal range.
void afterTheSound(benchmark::State& state) {
  const auto instrument = playing("full");
  if (!instrument) {
    state.SkipWithError("the preset did not load");
    return;
  }
  std::vector<float> left(64), right(64);
  for (int b = 0; b < 10 * 44100 / 64; ++b) {
    block(*instrument, left, right, b == 0);
  }
  instrument->begin(left.data(), right.data(), 64);
  instrument->transport(0, {false, 120, 0, 4});
  instrument->end();
  for (int b = 0; b < 60 * 44100 / 64; ++b) {
    block(*instrument, left, right, false);
  }
  double audio = 0;
  for (auto _ : state) {
    block(*instrument, left, right, false);
    benchmark::DoNotOptimize(left.data());
    audio += 64 / 44100.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

BENCHMARK(afterTheSound)->Unit(benchmark::kMicrosecond);

// 16 instances, 4 a thread, each playing 10 s of the full preset in 64-frame
// blocks; x_realtime counts the audio of all 16.
void sixteenInstances(benchmark::State& state) {
  constexpr int kThreads = 4, kEach = 4;
  constexpr int64_t kBlocks = 10 * 44100 / 64;
  double audio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::unique_ptr<kv2wav::plugin::Instrument>> instruments;
    for (int i = 0; i < kThreads * kEach; ++i) {
      instruments.push_back(playing("full"));
    }
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<float> left(64), right(64);
        for (int64_t b = 0; b < kBlocks; ++b) {
          for (int i = 0; i < kEach; ++i) {
            block(*instruments[static_cast<size_t>(t * kEach + i)], left, right, b == 0);
          }
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    audio += kThreads * kEach * static_cast<double>(kBlocks * 64) / 44100.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
}

BENCHMARK(sixteenInstances)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
