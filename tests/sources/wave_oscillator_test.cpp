/*
 * Checks the table oscillator from its waveform build through tuning and glide to the averaged
 * output sample. configure builds a 4096-entry signed table by way of the shared scratch and tunes
 * the unit; setPitch then moves the pitch, or advances a glide by one step, and nextSample reads
 * the table at a 32-bit phase. Tests overwrite table, phase or increments after configure, since
 * configuring sets the table and increments again.
 */
#include "sources/wave_oscillator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/tables.h"

namespace kv {
namespace {

// The waveform builders' working table of the tests.
WaveScratch scratch;

struct Entry {
  int index;
  int16_t value;
};

// The arguments that configure gets for one waveform, and the table entries expected from it; the
// name becomes part of the test name.
struct ShapeCase {
  const char* name;
  int32_t shape;
  uint16_t width;
  int32_t addOctave;
  int32_t addUpper;
  std::vector<Entry> entries;
};

class WaveShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WaveShapes, TableEntries) {
  const ShapeCase& c = GetParam();
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 2400, 65535, c.shape, c.width, c.addOctave, c.addUpper, 0);
  for (const Entry& e : c.entries) {
    EXPECT_EQ(osc->table[e.index], e.value) << "entry " << e.index;
  }
}

// A pulse is low for the width's percentage of the table: 33 % of 4096 is 1351.68, so entry 1351
// is still low and 1352 high. Mixed voices are each halved rounding down, then added. In ThirdRamp
// entry 1 is 15 >> 1 = 7 plus entry 3, 47 >> 1 = 23, giving 30. Entry 1366 starts a new
// third-harmonic copy at 0 and keeps just 21855 >> 1 = 10927.
INSTANTIATE_TEST_SUITE_P(
    Sources, WaveShapes,
    ::testing::Values(
        ShapeCase{
            "Pulse50", 0, 50, 0, 0, {{0, -32767}, {2047, -32767}, {2048, 32767}, {4095, 32767}}},
        ShapeCase{"Pulse33", 0, 33, 0, 0, {{1351, -32767}, {1352, 32767}}},
        ShapeCase{"Pulse0", 0, 0, 0, 0, {{0, 32767}, {4095, 32767}}},
        ShapeCase{"Pulse100", 0, 100, 0, 0, {{0, -32767}, {4095, -32767}}},
        ShapeCase{"PulseHugeWidth", 0, 65535, 0, 0, {{0, -32767}, {4095, -32767}}},
        ShapeCase{"RampRising",
                  1,
                  50,
                  0,
                  0,
                  {{0, 0}, {1, 15}, {1024, 16383}, {2048, 32767}, {2049, -32767}, {4095, -31}}},
        ShapeCase{"RampFalling",
                  1,
                  0,
                  0,
                  0,
                  {{0, 0}, {1, -15}, {2048, -32767}, {2049, 32767}, {4095, 31}}},
        ShapeCase{"Blend99", 2, 99, 0, 0, {{512, 23169}, {1024, 32767}, {3072, -32767}}},
        ShapeCase{"Blend0", 2, 0, 0, 0, {{1023, 32703}, {1024, 32703}}},
        ShapeCase{"Blend50", 2, 50, 0, 0, {{512, 16519}, {1024, 32735}}},
        ShapeCase{"Blend100Limited", 2, 100, 0, 0, {{1032, 32767}, {992, 32747}}},
        ShapeCase{
            "OctavePulse",
            0,
            50,
            1,
            0,
            {{0, -32768}, {1023, -32768}, {1024, -1}, {3071, -1}, {3072, 32766}, {4095, 32766}}},
        ShapeCase{
            "ThirdPulse",
            0,
            50,
            0,
            1,
            {{0, -32768}, {682, -32768}, {683, -1}, {1366, -32768}, {2048, -1}, {2731, 32766}}},
        // Third-harmonic copies restart at 1366, and the last one is cut short.
        ShapeCase{"ThirdRamp", 1, 50, 0, 1, {{1, 30}, {1365, 10903}, {1366, 10927}, {4095, -80}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Without the limit, 32770 stored in 16 bits would wrap to −32766 and turn the peak of the wave
// into a spike of the opposite sign.
TEST(WaveOscillator, BlendBeyondFullWidthIsLimited) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 2400, 65535, 2, 100, 0, 0, 0);
  EXPECT_EQ(osc->table[1032], 32767);   // 32770.2 before the limit
  EXPECT_EQ(osc->table[3080], -32767);  // -32770.9 before the limit
  osc->configure(scratch, 2400, 65535, 2, 65535, 0, 0, 0);
  const Entry entries[] = {{5, 32767}, {1024, 32767}, {2048, 32767}, {3072, -32767}};
  for (const Entry& e : entries) {
    EXPECT_EQ(osc->table[e.index], e.value) << "entry " << e.index;
  }
}

// Shapes other than 0, 1 and 2 build nothing and take what the scratch table still holds, octave
// mix included. The second unit is new, so the pulse can have reached it through the scratch
// alone; the order of the configure calls therefore matters.
TEST(WaveOscillator, OtherShapesReuseTheLastBuild) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 2400, 65535, 0, 50, 1, 0, 0);  // leaves the octave-mixed pulse behind
  auto other = std::make_unique<WaveOscillator>();
  other->configure(scratch, 2400, 65535, 7, 10, 0, 0, 0);
  EXPECT_EQ(other->table[0], -32768);
  EXPECT_EQ(other->table[1024], -1);
  EXPECT_EQ(other->table[4095], 32766);
  other->configure(scratch, 2400, 65535, -1, 10, 0, 0, 0);
  EXPECT_EQ(other->table[0], -32768);
}

// The pitch is the base plus 4800, and the detuned partner lies 20 above that, at 7220. The phase
// survives configure and the partner is set to the same phase, so a running tone does not jump.
TEST(WaveOscillator, ConfigureTunesTwoOctavesAboveBase) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->phase = 1234;
  osc->configure(scratch, 2400, 40000, 0, 50, 0, 0, 1);
  EXPECT_EQ(osc->pitch, 7200);
  EXPECT_EQ(osc->basePitch, 2400);
  EXPECT_EQ(osc->level, 40000);
  EXPECT_TRUE(osc->detune);
  EXPECT_EQ(osc->increment, pitchTables().increment[7200]);
  EXPECT_EQ(osc->detuneIncrement, pitchTables().increment[7220]);
  EXPECT_EQ(osc->phase, 1234u);
  EXPECT_EQ(osc->detunePhase, 1234u);
}

// The offset is added to basePitch in 16 bits, without the two octaves configure adds: 7200 +
// 65436 = 72636, less 65536, is 7100.
TEST(WaveOscillator, SetPitchWithoutGlide) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 7200, 65535, 0, 50, 0, 0, 0);
  osc->setPitch(65436);  // one semitone down
  EXPECT_EQ(osc->pitch, 7100);
  EXPECT_EQ(osc->increment, pitchTables().increment[7100]);
  EXPECT_EQ(osc->detuneIncrement, pitchTables().increment[7120]);

  // The zero serves as a marker that a recomputation would overwrite.
  osc->increment = 0;
  osc->setPitch(65436);  // unchanged sum: nothing is recomputed
  EXPECT_EQ(osc->increment, 0u);

  osc->basePitch = 0;
  osc->setPitch(65535);  // wrapped below zero: the highest pitch
  EXPECT_EQ(osc->pitch, 29996);
  // The partner would be at 30016, so it takes the value of index 29999 instead.
  EXPECT_EQ(osc->detuneIncrement, pitchTables().increment[29999]);
  osc->setPitch(3);
  EXPECT_EQ(osc->pitch, 10);
}

// Each setPitch call moves the glide one step, even when its argument is unchanged. The
// accumulator holds the pitch in its upper 16 bits and a fraction below. Time 1 ends exactly on
// the target, but with time 3 the integer steps stall 25 units below 7300 × 65536, so the upper
// bits read 7299 and the increments follow that, not the target in pitch.
TEST(WaveOscillator, GlideSettles) {
  const struct {
    uint16_t time;
    uint32_t settled;
    uint16_t glidePitch;
  } cases[] = {{1, 7300u * 65536u, 7300}, {3, 478412775u, 7299}};
  for (const auto& c : cases) {
    auto osc = std::make_unique<WaveOscillator>();
    osc->configure(scratch, 2400, 65535, 0, 50, 0, 0, 0);  // pitch 7200
    osc->setGlide(c.time);
    EXPECT_EQ(osc->glideTime, c.time * 25);
    EXPECT_EQ(osc->glideAccumulator, 7200u * 65536u);
    osc->setPitch(4900);  // target 7300
    EXPECT_EQ(osc->pitch, 7300);
    // The first step covers 1/25 of the distance: 100 / 25 = 4 above 7200.
    if (c.time == 1) {
      EXPECT_EQ(osc->glideAccumulator >> 16, 7204u);
    }
    for (int i = 0; i < 5000; ++i) {
      osc->setPitch(4900);
    }
    EXPECT_EQ(osc->glideAccumulator, c.settled);
    EXPECT_EQ(osc->glidePitch, c.glidePitch);
    EXPECT_EQ(osc->increment, pitchTables().increment[c.glidePitch]);
    EXPECT_EQ(osc->detuneIncrement, pitchTables().increment[c.glidePitch + 20]);
  }
}

// A glide in progress outlives configure: setting the same time again must leave the accumulator
// midway, so that the new note slides on from the pitch last reached. A unit that has not glided
// before starts from its own pitch, 3000 + 4800 = 7800, whatever the accumulator held.
TEST(WaveOscillator, GlideCarriesOverConfigurations) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 2400, 65535, 0, 50, 0, 0, 0);
  osc->setGlide(2);
  for (int i = 0; i < 10; ++i) {
    osc->setPitch(6000);
  }
  const uint32_t midway = osc->glideAccumulator;
  osc->configure(scratch, 3000, 65535, 1, 50, 0, 0, 0);
  EXPECT_EQ(osc->glideActive, 50);
  osc->setGlide(2);
  EXPECT_EQ(osc->glideAccumulator, midway);

  auto fresh = std::make_unique<WaveOscillator>();
  fresh->configure(scratch, 3000, 65535, 1, 50, 0, 0, 0);
  fresh->glideAccumulator = 12345;
  fresh->setGlide(2);
  EXPECT_EQ(fresh->glideAccumulator, 7800u * 65536u);  // reseeded from pitch
}

TEST(WaveOscillator, GlideTargetAboveTheTables) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 0, 65535, 0, 50, 0, 0, 0);
  // 65535 × 25 = 1638375 leaves 65511 in 16 bits, a very slow glide, hence the many calls below.
  osc->setGlide(65535);  // time wraps to 16 bits
  EXPECT_EQ(osc->glideTime, static_cast<uint16_t>(65535 * 25));
  for (int i = 0; i < 200000; ++i) {
    osc->setPitch(65535);
  }
  EXPECT_LE(osc->glidePitch, 29996);
  EXPECT_EQ(osc->detuneIncrement, pitchTables().increment[29999]);
}

// The upper 12 bits of the phase select the entry. Each sample advances the phase twice and
// averages the entries reached, so from phase 0 it reads entries 1 and 2, never 0 first. With
// entry k set to −k the result tells which entries were read, and the negative sums show that the
// average rounds down.
TEST(WaveOscillator, NextSampleBoxAverage) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 2400, 65535, 0, 50, 0, 0, 0);
  osc->restart(false);
  for (int k = 0; k < kWaveSize; ++k) {
    osc->table[k] = static_cast<int16_t>(-k);
  }
  osc->increment = 1u << 20;         // one entry per half sample
  EXPECT_EQ(osc->nextSample(), -2);  // floor((-1 + -2) / 2)
  EXPECT_EQ(osc->nextSample(), -4);
  EXPECT_EQ(osc->phase, 4u << 20);

  osc->detune = true;
  osc->restart(false);
  // The partner moves three entries per half sample and reads 3 and 6, then 9 and 12.
  osc->detuneIncrement = 3u << 20;
  EXPECT_EQ(osc->nextSample(), -3);  // (-1 - 2 - 3 - 6) / 4
  EXPECT_EQ(osc->nextSample(), -7);  // (-3 - 4 - 9 - 12) / 4

  // Adding 1 wraps the phase to 0 and adding it again gives 1, so both reads fall on entry 0.
  osc->phase = 0xFFFFFFFFu;  // wraps to entry 0
  osc->detune = false;
  osc->increment = 1;
  EXPECT_EQ(osc->nextSample(), 0);
}

TEST(WaveOscillator, ConstantTableAndStillPhase) {
  auto osc = std::make_unique<WaveOscillator>();
  // With detune four entries are summed, 4 × 32767 = 131068, which needs more than 16 bits before
  // the division.
  for (int32_t detune : {0, 1}) {
    osc->configure(scratch, 2400, 65535, 0, 0, 0, 0, detune);
    osc->restart(false);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(osc->nextSample(), 32767);
    }
  }
  osc->configure(scratch, 2400, 65535, 1, 50, 0, 0, 0);
  osc->restart(false);
  // With no increment both reads stay on entry 1024 of the rising ramp, so the average must return
  // that entry unchanged.
  osc->increment = 0;
  osc->phase = 1024u << 20;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(osc->nextSample(), 16383);
  }
}

// Passing true keeps the main phase and moves the partner onto it, dropping the drift between the
// two; false sends both to 0.
TEST(WaveOscillator, Restart) {
  auto osc = std::make_unique<WaveOscillator>();
  osc->configure(scratch, 2400, 65535, 0, 50, 0, 0, 1);
  osc->phase = 77;
  osc->detunePhase = 99;
  osc->restart(true);
  EXPECT_EQ(osc->phase, 77u);
  EXPECT_EQ(osc->detunePhase, 77u);
  osc->restart(false);
  EXPECT_EQ(osc->phase, 0u);
  EXPECT_EQ(osc->detunePhase, 0u);
}

}  // namespace
}  // namespace kv
