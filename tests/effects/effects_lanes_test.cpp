// Units run side by side (processBlocks) against each run alone (processBlock), on each CPU
// path's kernels: every shape, settings drawn per unit, groups of 1..9 units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/effects_kernels.h"
#include "effects/effects_unit.h"
#include "effects/effects_unit_inspector.h"
#include "platform/cpu_path.h"

using namespace kv;

namespace {

struct Path {
  const char* name;
  const EffectsKernels* kernels;
};

std::vector<Path> paths() {
  std::vector<Path> all = {{"baseline", &baseline::effectsKernels}};
#ifdef KV2WAV_CPU_V3
  if (cpuHasV3()) {
    all.push_back({"v3", &v3::effectsKernels});
  }
#endif
  return all;
}

// The switches that choose a unit's loops.
struct Shape {
  bool bypass, chorus, invert;
  int filter;  // 0 off, 1 state-variable, 2 resonator
  bool notch, sweep, feedback;
  int pan;  // 0 fixed, 1 pan sweep, 2 echo pan
  bool smoothing;
};

std::string describe(const Shape& s) {
  return "bypass " + std::to_string(s.bypass) + " chorus " + std::to_string(s.chorus) + " invert " +
         std::to_string(s.invert) + " filter " + std::to_string(s.filter) + " notch " +
         std::to_string(s.notch) + " sweep " + std::to_string(s.sweep) + " feedback " +
         std::to_string(s.feedback) + " pan " + std::to_string(s.pan) + " smoothing " +
         std::to_string(s.smoothing);
}

std::vector<Shape> everyShape() {
  std::vector<Shape> shapes = {{true, false, false, 0, false, false, false, 0, false},
                               {true, false, false, 0, false, false, false, 0, true}};
  for (int bits = 0; bits < 64; ++bits) {
    for (int filter = 0; filter < 3; ++filter) {
      for (int pan = 0; pan < 3; ++pan) {
        const bool notch = (bits & 8) != 0, sweep = (bits & 16) != 0;
        if (filter == 0 && (notch || sweep)) {
          continue;
        }
        shapes.push_back({false, (bits & 1) != 0, (bits & 2) != 0, filter, notch, sweep,
                          (bits & 4) != 0, pan, (bits & 32) != 0});
      }
    }
  }
  return shapes;
}

// Settings of the shape, the rest drawn: short delays that read back within a block and
// long ones, short periods that turn the sweeps within a block, depths past 100 %.
EffectSettings draw(const Shape& s, std::mt19937& random) {
  const auto between = [&random](int lo, int hi) {
    return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(random));
  };
  EffectSettings p;
  p.fxBypass = s.bypass;
  p.fxMix = between(0, 100);
  p.fxDelay = between(0, 3) == 0 ? between(1, 3) : between(s.pan == 2 ? 1 : 0, 400);
  p.fxFeedback = s.feedback ? between(1, 100) : 0;
  p.fxPeriod = between(0, 2) == 0 ? between(1, 4) : between(1, 900);
  p.fxDepth = s.chorus ? between(1, 160) : 0;
  p.fxSweepRange = s.sweep ? between(1, 120) : 0;
  p.fxSpread = between(0, 100);
  p.fxFilterMix = s.filter != 0 ? between(1, 100) : 0;
  p.fxFilterType = s.filter == 2;
  p.fxResonance = between(-5, 105);
  p.fxFrequency = between(-5, 105);
  p.fxNotch = s.notch;
  p.fxInvert = s.invert;
  p.fxPanSweep = s.pan == 1;
  p.fxEchoPan = s.pan == 2;
  return p;
}

// Mostly plain levels; now and then one that drives the clip past either end, or NaN.
double drawLevel(std::mt19937& random) {
  const int pick = std::uniform_int_distribution<int>(0, 40)(random);
  switch (pick) {
    case 0:
      return 1e12;
    case 1:
      return -1e12;
    case 2:
      return std::numeric_limits<double>::quiet_NaN();
    default:
      return std::uniform_real_distribution<double>(-0.2, 1.6)(random);
  }
}

class EffectsLanesTest : public ::testing::Test {
 protected:
  static constexpr int kMost = 9;
  static constexpr int32_t kBlockCap = 200;

  std::vector<std::unique_ptr<EffectsUnit>> alone, together;

  void SetUp() override {
    for (int k = 0; k < kMost; ++k) {
      alone.push_back(std::make_unique<EffectsUnit>());
      together.push_back(std::make_unique<EffectsUnit>());
    }
  }

  // Runs count units, unit k of shape shapes[k % shapes.size()], through blocks of the
  // sizes drawn, each side by side and alone; every frame and the state must agree.
  void compare(const Path& path, const std::vector<Shape>& shapes, int count, uint32_t seed,
               bool disturbLimiters = false) {
    std::mt19937 random(seed);
    for (int k = 0; k < count; ++k) {
      const Shape& shape = shapes[k % shapes.size()];
      const EffectSettings p = draw(shape, random);
      const int16_t gain = static_cast<int16_t>(std::uniform_int_distribution<int>(0, 250)(random));
      const int16_t smoothing =
          shape.smoothing ? static_cast<int16_t>(std::uniform_int_distribution<int>(1, 110)(random))
                          : 0;
      const bool nearEnds = std::uniform_int_distribution<int>(0, 2)(random) == 0;
      for (EffectsUnit* u : {alone[k].get(), together[k].get()}) {
        u->configure(p, 44.1);
        u->setOutputStage(gain, smoothing);
        EffectsUnitInspector fx(*u);
        if (nearEnds) {  // so that the indices wrap inside the run
          fx.echoReadIndex = fx.echoWriteIndex = fx.echoRing - 7;
          fx.chorusWriteIndex = kEffectLineSize - 150;
        }
        fx.smoother0.state = fx.smoother1.state = 0;
        if (disturbLimiters && k % 3 == 1) {  // outside the range of the fast loops
          fx.smoother1.state = 70000;
        }
        if (disturbLimiters && k % 3 == 2) {
          fx.smoother0.maxStep = 20000;
        }
      }
    }
    std::vector<std::vector<int16_t>> in(count, std::vector<int16_t>(kBlockCap));
    std::vector<std::vector<uint32_t>> got(count, std::vector<uint32_t>(kBlockCap));
    std::vector<uint32_t> want(kBlockCap);
    std::vector<EffectsUnit*> units;
    std::vector<const int16_t*> ins;
    std::vector<uint32_t*> outs;
    for (int k = 0; k < count; ++k) {
      units.push_back(together[k].get());
      ins.push_back(in[k].data());
      outs.push_back(got[k].data());
    }
    std::vector<double> levels(count);
    for (int block = 0; block < 14; ++block) {
      const int32_t n = block % 3 == 0
                            ? kBlockCap
                            : std::uniform_int_distribution<int32_t>(1, kBlockCap - 1)(random);
      for (int k = 0; k < count; ++k) {
        for (int32_t i = 0; i < n; ++i) {
          in[k][i] = static_cast<int16_t>(
              std::uniform_int_distribution<int>(-32768, 32767)(random) / (1 + (i / 37 + k) % 4));
        }
        levels[k] = drawLevel(random);
      }
      path.kernels->blocks(units.data(), ins.data(), levels.data(), outs.data(), count, n);
      for (int k = 0; k < count; ++k) {
        path.kernels->block(*alone[k], in[k].data(), n, levels[k], want.data());
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(got[k][i], want[i])
              << path.name << ", " << describe(shapes[k % shapes.size()]) << ": unit " << k
              << " of " << count << ", block " << block << ", sample " << i << " of " << n;
        }
      }
    }
    for (int k = 0; k < count; ++k) {
      EffectsUnitInspector a(*alone[k]), b(*together[k]);
      const std::string unit = std::string(path.name) + " unit " + std::to_string(k);
      EXPECT_EQ(a.smoother1.state, b.smoother1.state) << unit;
      EXPECT_EQ(a.smoother0.state, b.smoother0.state) << unit;
      EXPECT_EQ(a.echoWriteIndex, b.echoWriteIndex) << unit;
      EXPECT_EQ(a.echoReadIndex, b.echoReadIndex) << unit;
      EXPECT_EQ(a.chorusWriteIndex, b.chorusWriteIndex) << unit;
      EXPECT_EQ(std::memcmp(&a.chorusReadPos, &b.chorusReadPos, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.chorusRate, &b.chorusRate, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.svfBand, &b.svfBand, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.svfSweepPos, &b.svfSweepPos, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.resY1, &b.resY1, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.resA, &b.resA, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.rowSweepPos, &b.rowSweepPos, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.panPos, &b.panPos, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.wetGain0, &b.wetGain0, sizeof(double)), 0) << unit;
      EXPECT_EQ(std::memcmp(&a.dryGain1, &b.dryGain1, sizeof(double)), 0) << unit;
    }
  }
};

}  // namespace

// Every shape, in groups of every size from 1 to 9 (full groups of lanes and the rest).
TEST_F(EffectsLanesTest, EveryShapeSideBySideAsAlone) {
  const std::vector<Shape> shapes = everyShape();
  for (const Path& path : paths()) {
    for (size_t s = 0; s < shapes.size(); ++s) {
      const int count = 1 + static_cast<int>(s % kMost);
      compare(path, {shapes[s]}, count, static_cast<uint32_t>(s * 7919 + 1));
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

// The every-effect shape and the bypassed one in each group size, over several draws.
TEST_F(EffectsLanesTest, EveryEffectAndBypassedInEachGroupSize) {
  const Shape all = {false, true, true, 2, false, true, true, 1, true};
  const Shape bypassed = {true, false, false, 0, false, false, false, 0, true};
  for (const Path& path : paths()) {
    for (const Shape& shape : {all, bypassed}) {
      for (int count = 1; count <= kMost; ++count) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
          compare(path, {shape}, count, 1000 + seed * 31 + static_cast<uint32_t>(count));
          if (HasFatalFailure()) {
            return;
          }
        }
      }
    }
  }
}

// Units of different shapes in one call: each runs as alone, whatever its neighbours.
TEST_F(EffectsLanesTest, MixedShapesInOneCall) {
  const std::vector<Shape> shapes = everyShape();
  std::mt19937 random(99);
  for (const Path& path : paths()) {
    for (int round = 0; round < 40; ++round) {
      std::vector<Shape> mixed;
      for (int k = 0; k < 3; ++k) {
        mixed.push_back(
            shapes[std::uniform_int_distribution<size_t>(0, shapes.size() - 1)(random)]);
      }
      // Runs of one shape beside lone units.
      mixed.insert(mixed.begin() + 1, mixed[0]);
      compare(path, mixed, 1 + round % kMost, 5000 + static_cast<uint32_t>(round));
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

// A limiter outside the fast loops' range (a stray state, unequal steps) falls back to the
// scalar limiter without disturbing the other lanes.
TEST_F(EffectsLanesTest, LimitersOutsideTheFastRange) {
  const Shape smoothed = {false, false, false, 1, false, true, true, 2, true};
  const Shape bypassed = {true, false, false, 0, false, false, false, 0, true};
  for (const Path& path : paths()) {
    for (const Shape& shape : {smoothed, bypassed}) {
      for (int count = 2; count <= kMost; ++count) {
        compare(path, {shape}, count, 300 + static_cast<uint32_t>(count), true);
        if (HasFatalFailure()) {
          return;
        }
      }
    }
  }
}

// The shape keys what chooses the loops, and nothing a filter that is off still holds.
TEST(EffectsLaneShape, KeysTheSwitchesAlone) {
  const auto shapeOf = [](const EffectSettings& p, int16_t smoothing,
                          const EffectSettings* before = nullptr) {
    const auto u = std::make_unique<EffectsUnit>();
    if (before != nullptr) {
      u->configure(*before, 44.1);
    }
    u->configure(p, 44.1);
    u->setOutputStage(100, smoothing);
    return u->laneShape();
  };
  EffectSettings base;
  base.fxPeriod = 10;
  EffectSettings other = base;
  other.fxMix = 90;
  other.fxDelay = 300;
  other.fxSpread = 3;
  EXPECT_EQ(shapeOf(base, 0), shapeOf(other, 0));
  EXPECT_NE(shapeOf(base, 0), shapeOf(base, 30));
  const auto differs = [&](auto change) {
    EffectSettings p = base;
    change(p);
    return shapeOf(p, 0) != shapeOf(base, 0);
  };
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxBypass = 1; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxDepth = 20; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxInvert = 1; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxFilterType = 1; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxNotch = 1; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxSweepRange = 5; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxFeedback = 5; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxPanSweep = 1; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxEchoPan = 1; }));
  EXPECT_TRUE(differs([](EffectSettings& p) { p.fxFilterMix = 0; }));
  // With the filter off, its kind, notch and sweep choose nothing.
  EffectSettings off = base;
  off.fxFilterMix = 0;
  EffectSettings resonator = base;
  resonator.fxFilterType = 1;
  resonator.fxSweepRange = 40;
  resonator.fxNotch = 1;
  EXPECT_EQ(shapeOf(off, 0), shapeOf(off, 0, &resonator));
}
