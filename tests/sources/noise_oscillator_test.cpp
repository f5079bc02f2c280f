/*
 * Checks the noise source, which draws a value, doubles it into 16 bits and either holds it or
 * ramps towards it for a number of samples derived from the pitch table. The last argument of
 * configure selects the mode: 1 steps, 0 ramps. Tests seed the generator after configure and
 * before the first draw they check.
 */
#include "sources/noise_oscillator.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "sources/tables.h"

namespace kv {
namespace {

// The generator the noise oscillators and random modulators of a test draw from.
Random rng;

// Seeds whose next draw is the given value.
constexpr uint32_t kSeedDrawing20000 = 2987456065u;
constexpr uint32_t kSeedDrawing100 = 3869570625u;

// The hold is the table period shifted right by 2, plus one for each added voice: at pitch 2400,
// 2697 >> 2 = 674, >> 3 = 337 and >> 4 = 168.
TEST(NoiseOscillator, HoldLengths) {
  const struct {
    int32_t addOctave;
    int32_t addUpper;
    uint16_t shift;
    uint16_t hold;
  } cases[] = {{0, 0, 2, 674}, {1, 0, 3, 337}, {0, 1, 3, 337}, {1, 1, 4, 168}};
  NoiseOscillator noise;
  for (const auto& c : cases) {
    noise.configure(rng, 2400, 65535, 50, c.addOctave, c.addUpper, 1);
    EXPECT_EQ(noise.holdShift, c.shift);
    EXPECT_EQ(noise.holdLength, c.hold);
    EXPECT_EQ(noise.pitch, 2400);
  }
  noise.configure(rng, 29996, 65535, 50, 1, 1, 0);  // period 5 >> 4 is 0
  EXPECT_EQ(noise.holdLength, 1);
}

TEST(NoiseOscillator, StepModeHoldsEachDraw) {
  NoiseOscillator noise;
  noise.configure(rng, 2400, 65535, 50, 0, 0, 1);
  EXPECT_FALSE(noise.smooth);
  rng.seed(666);
  // The start value lasts one sample less than a full hold, because the 674th call already draws
  // and returns the new value.
  for (int i = 0; i < 673; ++i) {
    ASSERT_EQ(noise.nextSample(), -32768) << i;  // the start value 32768
  }
  for (int i = 0; i < 674; ++i) {
    ASSERT_EQ(noise.nextSample(), 4426) << i;  // 2 × 2213
  }
  EXPECT_EQ(noise.nextSample(), -20068);  // 2 × 22734 as 16 bits
}

TEST(NoiseOscillator, DrawsAreDoubledIntoSigned16Bits) {
  // Doubling wraps at 16 bits: 2 × 20000 = 40000 reads as 40000 − 65536 = −25536, while 2 × 100
  // stays 200.
  const struct {
    uint32_t seed;
    int16_t value;
  } cases[] = {{kSeedDrawing20000, -25536}, {kSeedDrawing100, 200}};
  NoiseOscillator noise;
  for (const auto& c : cases) {
    noise.configure(rng, 29996, 65535, 50, 0, 0, 1);  // a draw every sample
    rng.seed(c.seed);
    EXPECT_EQ(noise.nextSample(), c.value);
  }
  rng.seed(1);
  for (int i = 0; i < 1000; ++i) {
    // Doubling clears the lowest bit and the wrap keeps it clear.
    ASSERT_EQ(noise.nextSample() % 2, 0);
  }
}

TEST(NoiseOscillator, SmoothModeRampsTowardsEachDraw) {
  NoiseOscillator noise;
  noise.configure(rng, 2400, 65535, 50, 0, 0, 0);
  EXPECT_TRUE(noise.smooth);
  rng.seed(666);
  for (int i = 0; i < 673; ++i) {
    ASSERT_EQ(noise.nextSample(), -32768) << i;
  }
  EXPECT_EQ(noise.nextSample(), 32725);  // 32768 + (4426 − 32768) / 674
  EXPECT_DOUBLE_EQ(noise.slope, (4426 - 32768.0) / 674);
  // The drawing call already took the first of 674 steps, so 673 more reach the target itself,
  // unlike RandomLfo, which ends one step short.
  for (int i = 0; i < 673; ++i) {
    noise.nextSample();
  }
  EXPECT_NEAR(noise.current, 4426.0, 1e-9);
}

// In step mode a new pitch changes the hold length at once; in smooth mode it waits for the next
// draw, so the ramp under way keeps the length its slope was computed for.
TEST(NoiseOscillator, PitchChangeTiming) {
  NoiseOscillator step;
  step.configure(rng, 2400, 65535, 50, 0, 0, 1);
  step.setPitch(1200);  // one octave up
  EXPECT_EQ(step.pitch, 3600);
  EXPECT_EQ(step.holdLength, pitchTables().period[3600] >> 2);

  NoiseOscillator smooth;
  smooth.configure(rng, 2400, 65535, 50, 0, 0, 0);
  smooth.setPitch(1200);
  EXPECT_EQ(smooth.holdLength, 674);
  rng.seed(666);
  for (int i = 0; i < 674; ++i) {
    smooth.nextSample();
  }
  EXPECT_EQ(smooth.holdLength, pitchTables().period[3600] >> 2);

  // The offset counts from the configured 2400, not from the 3600 reached above: 2400 + 63136 =
  // 65536.
  step.setPitch(65535 - 2400 + 1);  // wraps to 0, clamped to 10
  EXPECT_EQ(step.pitch, 10);
}

}  // namespace
}  // namespace kv
