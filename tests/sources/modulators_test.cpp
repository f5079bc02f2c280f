/*
 * Checks the two modulators by configuring them with a tick length and a period in ticks, then
 * stepping nextSample and reading their fields directly. WaveLfo walks a phase through a
 * 4096-entry table of unsigned 16-bit values, while RandomLfo holds or ramps between draws of the
 * shared generator. The tests share the tick length, the scratch table and the generator, so each
 * random test seeds the generator itself before it relies on a draw.
 */
#include "sources/modulators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/timebase.h"
#include "sources/tables.h"

namespace kv {
namespace {

// The tick length the tests configure their units with.
double samplesPerTick = 44.1;

// The waveform builders' working table of the tests.
WaveScratch scratch;

// The generator the noise oscillators and random modulators of a test draw from.
Random rng;

// Through draw / 16384 − 1, × 32767, truncated, these draws give both ends and the middle of the
// output. The top one is 32767 × 16383 / 16384 = 32765.00006, so the range is −32767 to 32765 and
// not symmetric.
constexpr uint32_t kSeedDrawing0 = 2708534849u;
constexpr uint32_t kSeedDrawing16384 = 3782276673u;
constexpr uint32_t kSeedDrawing32767 = 4028364353u;

class Modulators : public ::testing::Test {
 protected:
  // Some tests leave a changed tick length behind, one of them NaN, which would otherwise reach
  // the next test in the same process.
  void TearDown() override { samplesPerTick = 44.1; }
};

struct LfoShapeCase {
  int32_t shape;
  uint16_t width;
  int32_t addOctave;
  int32_t addUpper;
  struct {
    int index;
    uint16_t value;
  } entries[4];
};

// Entries are the signed waveform shifted up by 32768, so silence sits at 32768. Shape 1 rises at
// width 0 and falls at width 50, the reverse of WaveOscillator. A mix halves each part rounding
// down before adding: −32767 twice gives −16384 − 16384 = −32768, stored as 0, and one low with
// one high part gives −1, stored as 32767.
TEST_F(Modulators, WaveLfoTables) {
  const LfoShapeCase cases[] = {
      {2, 99, 0, 0, {{0, 32768}, {1024, 65535}, {3072, 1}, {2048, 32768}}},
      {0, 50, 0, 0, {{0, 1}, {2047, 1}, {2048, 65535}, {4095, 65535}}},
      {1, 0, 0, 0, {{0, 1}, {1, 17}, {2048, 32768}, {4095, 65520}}},
      {1, 50, 0, 0, {{0, 65535}, {1, 65519}, {2048, 32768}, {4095, 16}}},
      // Pulse mixed with itself at twice and at four times the frequency.
      {0, 50, 1, 0, {{0, 0}, {1024, 32767}, {3072, 65534}, {4095, 65534}}},
      {0, 50, 0, 1, {{0, 0}, {512, 32767}, {1024, 0}, {1536, 32767}}},
  };
  // One unit serves all cases, so an entry left over from the previous shape would show up as a
  // mismatch.
  auto lfo = std::make_unique<WaveLfo>();
  for (const auto& c : cases) {
    lfo->configure(scratch, samplesPerTick, 10, 65535, c.shape, c.width, c.addOctave, c.addUpper);
    for (const auto& e : c.entries) {
      EXPECT_EQ(lfo->table[e.index], e.value)
          << "shape " << c.shape << " width " << c.width << " entry " << e.index;
    }
  }
}

TEST_F(Modulators, WaveLfoRunsThroughItsCycle) {
  auto lfo = std::make_unique<WaveLfo>();
  lfo->configure(scratch, samplesPerTick, 10, 65535, 1, 0, 0, 0);
  EXPECT_EQ(lfo->level, 65535);
  EXPECT_EQ(lfo->pitch, 10);
  // Ten ticks of 44.1 samples are 441 samples for the 4096 entries.
  EXPECT_EQ(lfo->increment, 4096.0 / 441.0);
  lfo->restart(false);
  EXPECT_EQ(lfo->nextSample(), static_cast<int16_t>(lfo->table[0]));
  for (int i = 1; i < 441; ++i) {
    lfo->nextSample();
  }
  // The summed rounding errors can leave the phase just below 4096 or just past the wrap at 0, so
  // the distance to the nearer end counts.
  EXPECT_LT(std::min(lfo->phase, 4096.0 - lfo->phase), 1e-9);  // one cycle per 441 samples

  samplesPerTick = 88.2;  // a later tempo change does not retune
  lfo->restart(true);
  // Passing true still returns the phase to 0 here, whereas WaveOscillator::restart(true) keeps
  // it.
  EXPECT_EQ(lfo->phase, 0.0);
  EXPECT_EQ(lfo->increment, 4096.0 / 441.0);
}

TEST_F(Modulators, PeriodZeroActsAsOne) {
  auto lfo = std::make_unique<WaveLfo>();
  lfo->configure(scratch, samplesPerTick, 0, 65535, 0, 50, 0, 0);
  EXPECT_EQ(lfo->pitch, 1);
  EXPECT_EQ(lfo->basePitch, 1);
  EXPECT_EQ(lfo->increment, 4096.0 / 44.1);
  RandomLfo random;
  random.configure(rng, samplesPerTick, 0, 0);
  EXPECT_EQ(random.pitch, 1);
  EXPECT_EQ(random.holdLength, 44);
}

// The phase selects a table entry, so it must stay in [0, 4096) even when the tick length makes
// the increment infinite, negative or NaN. A NaN phase fails these checks too, since comparisons
// with NaN are false.
TEST_F(Modulators, WaveLfoSurvivesDegenerateTempos) {
  auto lfo = std::make_unique<WaveLfo>();
  const double tempos[] = {0.0, -44.1, 1e-300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double spt : tempos) {
    samplesPerTick = spt;
    lfo->configure(scratch, samplesPerTick, 1, 65535, 2, 99, 0, 0);
    for (int i = 0; i < 100; ++i) {
      lfo->nextSample();
      ASSERT_GE(lfo->phase, 0.0) << spt;
      ASSERT_LT(lfo->phase, 4096.0) << spt;
    }
  }
  samplesPerTick = 44.1;
  lfo->configure(scratch, samplesPerTick, 1, 65535, 2, 99, 0, 0);
  // The offsets travel as unsigned 16-bit values, 65511 and 65436 here, and have to be taken as
  // negative.
  lfo->setPitch(static_cast<uint16_t>(-25));  // the divisor becomes 0
  lfo->setPitch(static_cast<uint16_t>(-100));
  for (int i = 0; i < 100; ++i) {
    lfo->nextSample();
    ASSERT_GE(lfo->phase, 0.0);
  }
}

TEST_F(Modulators, RandomLfoStepMode) {
  RandomLfo random;
  random.configure(rng, samplesPerTick, 10, 0);
  EXPECT_EQ(random.level, 65535);
  EXPECT_EQ(random.holdLength, 441);
  rng.seed(666);
  random.restart(false);
  const int16_t first = random.nextSample();
  EXPECT_EQ(first, -28341);  // 2213 / 16384 − 1, × 32767
  for (int i = 1; i < 441; ++i) {
    ASSERT_EQ(random.nextSample(), first) << i;
  }
  EXPECT_NE(random.nextSample(), first);

  const struct {
    uint32_t seed;
    int16_t value;
  } draws[] = {{kSeedDrawing0, -32767}, {kSeedDrawing16384, 0}, {kSeedDrawing32767, 32765}};
  for (const auto& d : draws) {
    rng.seed(d.seed);
    // The restart forces a fresh draw; without it the previous value would still be held for the
    // rest of its 441 samples.
    random.restart(false);
    EXPECT_EQ(random.nextSample(), d.value);
  }
}

TEST_F(Modulators, RandomLfoSmoothModeCarriesOver) {
  RandomLfo random;
  // Configuring does not reset the current value, so this start value survives the next call.
  random.current = 0.0;
  random.configure(rng, samplesPerTick, 10, 1);
  rng.seed(666);
  random.restart(false);
  EXPECT_EQ(random.nextSample(), 0);  // the drawing sample keeps the old value
  const double v = 2213 * 0.00006103515625 - 1.0;
  EXPECT_EQ(random.slope, v / 441);
  EXPECT_EQ(random.nextSample(), -64);
  // With the two calls above this makes 441 calls, of which the first drew without moving, hence
  // 440 steps of v / 441.
  for (int i = 2; i < 441; ++i) {
    random.nextSample();
  }
  const double reached = random.current;
  EXPECT_NEAR(reached, v - v / 441, 1e-12);  // one step short

  random.configure(rng, samplesPerTick, 20, 1);  // a new render starts from where this one stood
  EXPECT_EQ(random.current, reached);
  random.restart(false);
  EXPECT_EQ(random.nextSample(), static_cast<int16_t>(std::trunc(reached * 32767.0)));
}

TEST_F(Modulators, RandomLfoHoldFollowsTempo) {
  samplesPerTick = 37.8;
  RandomLfo random;
  random.configure(rng, samplesPerTick, 100, 0);
  // The product 100 × 37.8 falls just below 3780 in binary floating point and is truncated, not
  // rounded.
  EXPECT_EQ(random.holdLength, 3779);
  samplesPerTick = std::numeric_limits<double>::quiet_NaN();
  random.configure(rng, samplesPerTick, 100, 1);
  EXPECT_EQ(random.holdLength, 1);
}

}  // namespace
}  // namespace kv
