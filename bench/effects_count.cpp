// Fixed work for instruction counts of the effects units run side by side: UNITS units of
// the every-effect shape (resonator sweep, chorus, pan sweep, echo with feedback, smoothing),
// each with settings of its own, through BLOCKS calls of processBlocks of 200 samples. Prints
// the unit-frames run; the steady cost per unit-frame is the difference of two counts over
// the difference of their unit-frames (bench/effects_callgrind.sh).
//   bench_effects_count UNITS BLOCKS
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "effects/effects_unit.h"

namespace {

constexpr int32_t kBlock = 200;

kv::EffectSettings everyEffect(int32_t k) {
  kv::EffectSettings p;
  p.fxMix = static_cast<int16_t>(40 + 3 * k);
  p.fxDelay = static_cast<int16_t>(90 + 7 * k);
  p.fxFeedback = static_cast<int16_t>(40 + k);
  p.fxDepth = static_cast<int16_t>(60 + 2 * k);
  p.fxSweepRange = static_cast<int16_t>(60 - k);
  p.fxPeriod = static_cast<int16_t>(400 + 11 * k);
  p.fxSpread = 70;
  p.fxFilterMix = 80;
  p.fxResonance = static_cast<int16_t>(60 + k);
  p.fxFrequency = static_cast<int16_t>(20 + k);
  p.fxPanSweep = 1;
  p.fxFilterType = 1;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s UNITS BLOCKS\n", argv[0]);
    return 2;
  }
  const long units = std::strtol(argv[1], nullptr, 10);
  const long blocks = std::strtol(argv[2], nullptr, 10);
  if (units < 1 || units > 64 || blocks < 0) {
    std::fprintf(stderr, "%s: bad count\n", argv[0]);
    return 2;
  }
  std::vector<std::unique_ptr<kv::EffectsUnit>> owned;
  std::vector<kv::EffectsUnit*> unit;
  std::vector<std::vector<int16_t>> in(static_cast<size_t>(units), std::vector<int16_t>(kBlock));
  std::vector<std::vector<uint32_t>> out(static_cast<size_t>(units), std::vector<uint32_t>(kBlock));
  std::vector<const int16_t*> ins;
  std::vector<uint32_t*> outs;
  std::vector<double> levels;
  for (int32_t k = 0; k < units; ++k) {
    owned.push_back(std::make_unique<kv::EffectsUnit>());
    unit.push_back(owned.back().get());
    unit.back()->configure(everyEffect(k), 44.1);
    unit.back()->setOutputStage(static_cast<int16_t>(60 + k), static_cast<int16_t>(30 + k));
    for (int32_t i = 0; i < kBlock; ++i) {
      in[k][i] = static_cast<int16_t>((i * (327 + k)) % 60000 - 30000);
    }
    ins.push_back(in[k].data());
    outs.push_back(out[k].data());
    levels.push_back(1.0 - 0.01 * k);
  }
  uint32_t sum = 0;
  for (long b = 0; b < blocks; ++b) {
    kv::EffectsUnit::processBlocks(unit.data(), ins.data(), levels.data(), outs.data(),
                                   static_cast<int32_t>(units), kBlock);
    sum += out[0][b % kBlock];
  }
  std::printf("%ld %u\n", units * blocks * kBlock, sum);
  return 0;
}
