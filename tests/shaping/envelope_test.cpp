/*
 * Checks how Envelope and PitchCurve turn a table of tick lengths and target levels into output,
 * sample by sample. configure derives durations, slopes and a total length; advance then walks the
 * segments, snaps to a finished segment's level, passes over zero-length ones and rests at the
 * sentinel. The envelope sends its value through a smoother, while the pitch curve outputs it
 * directly and keeps fractional durations. Later tests compare held stretches and whole runs with
 * single steps.
 */
#include "shaping/envelope.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/timebase.h"

using namespace kv;

namespace {

// The tick length the tests configure their units with.
double samplesPerTick = 44.1;

// Both aliases below name this class, which gives their tests separate suite names with one
// set-up. GoogleTest builds a new object for each test, so breakpoints a test leaves alone have
// zero length and level 0. The global samplesPerTick outlives the object and has to be put back by
// hand.
class Curves : public ::testing::Test {
 protected:
  void SetUp() override { samplesPerTick = 44.1; }
  void TearDown() override { samplesPerTick = 44.1; }

  uint32_t ticks[kBreakpoints] = {};
  uint16_t levels[kBreakpoints] = {};
};

using EnvelopeTest = Curves;
using PitchCurveTest = Curves;

// A fall from 65280 to 0 over 400 * 44.1 = 17640 samples: -65280 * 65536 / 17640 truncates to
// -242527 per sample, with 16 fraction bits. The total length is 17640 rounded down to a multiple
// of 16, plus 16.
TEST_F(EnvelopeTest, DefaultAmplitudeEnvelope) {
  ticks[1] = 400;
  levels[0] = 65280;
  Envelope env;
  env.output = 123;
  env.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(env.durations[0], 0u);
  EXPECT_EQ(env.durations[1], 17640u);
  EXPECT_EQ(env.durations[2], 0u);
  EXPECT_EQ(env.durations[kSentinel], 0xFFFFFFFFu);
  EXPECT_EQ(env.slopes[0], 0);
  EXPECT_EQ(env.slopes[1], -242527);
  EXPECT_EQ(env.endIndex, 1);
  EXPECT_EQ(env.totalLength, 17648u);
  EXPECT_EQ(env.output, 0);
  EXPECT_EQ(env.remaining, 0u);

  env.advance();  // snaps to 65280, then takes the first step of the fall
  EXPECT_EQ(env.segment, 1);
  EXPECT_EQ(env.value, 65280u * 65536u - 242527u);
  EXPECT_EQ(env.remaining, 17639u);
  EXPECT_EQ(env.output, 2039);

  for (int i = 1; i < 17640; ++i) {
    env.advance();
  }
  EXPECT_EQ(env.segment, 1);
  EXPECT_EQ(env.remaining, 0u);
  // 17640 * 242527 is 13800 short of the full fall. The snap at the segment's end drops this
  // error, so it does not carry into later segments.
  EXPECT_EQ(env.value, 13800u);  // truncated slope leaves a remainder
  env.advance();                 // snaps to 0 and runs through to the sentinel
  EXPECT_EQ(env.segment, kSentinel);
  EXPECT_EQ(env.value, 0u);
  EXPECT_EQ(env.remaining, 0xFFFFFFFEu);
}

// endIndex is one past the last nonzero level, so the ramp down to 0 is counted, but it stops at
// the last breakpoint: index 5 gives 6, while 298 and 299 both give 299.
TEST_F(EnvelopeTest, EndIndexAndTotalLength) {
  struct Case {
    int nonzeroAt;  // -1: all levels 0
    uint16_t level;
    int32_t endIndex;
  };
  const Case cases[] = {{-1, 0, 0}, {0, 65280, 1}, {5, 1, 6}, {298, 256, 299}, {299, 1, 299}};
  for (const Case& c : cases) {
    uint32_t t[kBreakpoints];
    uint16_t v[kBreakpoints] = {};
    for (int k = 0; k < kBreakpoints; ++k) {
      t[k] = 10;  // 441 samples each
    }
    if (c.nonzeroAt >= 0) {
      v[c.nonzeroAt] = c.level;
    }
    Envelope env;
    env.configure(t, v, samplesPerTick);
    EXPECT_EQ(env.endIndex, c.endIndex) << c.nonzeroAt;
    const uint32_t sum = 441u * static_cast<uint32_t>(c.endIndex + 1);
    EXPECT_EQ(env.totalLength, (sum & ~15u) + 16u) << c.nonzeroAt;
  }
}

TEST_F(EnvelopeTest, TrailingRampToZeroCountsInLength) {
  ticks[0] = 100;
  levels[0] = 65280;
  ticks[1] = 50;  // 2205 samples down to 0
  Envelope env;
  env.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(env.endIndex, 1);
  EXPECT_EQ(env.totalLength, ((4410u + 2205u) & ~15u) + 16u);
  EXPECT_EQ(env.slopes[0], 970111);
  EXPECT_EQ(env.slopes[1], -1940222);
}

// holdEnd sets value at once, but output still moves by o + level / 32 - o / 32: from 0 to 2040,
// then to 2040 + 2040 - 63 = 4017. It stops at 65280, where o / 32 is 2040 too.
TEST_F(EnvelopeTest, HoldEndParksAtEndLevelAndOutputGlides) {
  ticks[299] = 1;
  levels[299] = 65280;
  Envelope env;
  env.configure(ticks, levels, samplesPerTick);
  ASSERT_EQ(env.endIndex, 299);
  env.holdEnd();
  EXPECT_EQ(env.segment, 0);
  EXPECT_EQ(env.value, 65280u << 16);
  env.advance();
  EXPECT_EQ(env.output, 2040);
  env.advance();
  EXPECT_EQ(env.output, 4017);
  for (int i = 0; i < 3000; ++i) {
    env.advance();
    ASSERT_EQ(env.value, 65280u << 16);
  }
  EXPECT_EQ(env.output, 65280);
  EXPECT_EQ(env.segment, 0);

  // rewind restarts the curve but leaves the smoother where it is.
  env.rewind();
  EXPECT_EQ(env.value, 0u);
  EXPECT_EQ(env.output, 65280);
}

// A duration beyond 32 bits is clamped, not wrapped: 97391548 * 44.1 is about 4294967266.8 and
// fits, one tick more is about 4294967310.9 and does not. A negative tempo clamps durations to 0,
// leaving only the 16 added by the rounding.
TEST_F(EnvelopeTest, HugeTicksSaturateAndNegativeTempoGivesZeroLength) {
  ticks[0] = 0xFFFFFFFFu;  // a negative 16-bit tick sign-extended
  ticks[1] = 97391548;     // just below 2^32 samples
  ticks[2] = 97391549;     // just above
  levels[0] = 65280;
  levels[1] = 256;
  Envelope env;
  env.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(env.durations[0], 0xFFFFFFFFu);
  EXPECT_EQ(env.durations[1], 4294967266u);
  EXPECT_EQ(env.durations[2], 0xFFFFFFFFu);
  EXPECT_EQ(env.slopes[0], 0);
  EXPECT_EQ(env.totalLength, 4294967056u);  // sum capped at 4294967040

  samplesPerTick = -44.1;
  env.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(env.durations[0], 0u);
  EXPECT_EQ(env.durations[1], 0u);
  EXPECT_EQ(env.totalLength, 16u);
  env.advance();
  EXPECT_EQ(env.segment, kSentinel);
}

// Rising 65280 in one sample needs a slope of 4278190080, beyond INT32_MAX. The expected INT32_MIN
// fixes the result of that conversion; a saturating one would give INT32_MAX.
TEST_F(EnvelopeTest, ShortSegmentSlopeBeyond32BitsReadsAsIntMin) {
  samplesPerTick = 1.0;
  ticks[0] = 1;
  levels[0] = 65280;
  Envelope env;
  env.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(env.slopes[0], INT32_MIN);
}

TEST_F(EnvelopeTest, StaysParkedAfterTheSentinelRunsOut) {
  Envelope env;
  env.configure(ticks, levels, samplesPerTick);
  env.advance();
  ASSERT_EQ(env.segment, kSentinel);
  // Stands in for the nearly 2^32 steps the sentinel lasts. The next advance has to reload its
  // duration, not move to a further segment.
  env.remaining = 0;
  env.advance();
  EXPECT_EQ(env.segment, kSentinel);
  EXPECT_EQ(env.remaining, 0xFFFFFFFEu);
  EXPECT_EQ(env.value, 0u);
}

// The unused part of a sample passes to the next segment. At 1.5 samples each, segment 0 covers
// call 1, segment 1 calls 2 and 3, and segment 2 call 4, so rounding each duration on its own
// would shift the later boundaries.
TEST_F(PitchCurveTest, FractionalDurationsCarryOver) {
  samplesPerTick = 1.5;
  for (int k = 0; k < kBreakpoints; ++k) {
    ticks[k] = 1;
    levels[k] = static_cast<uint16_t>(2400 + k);
  }
  PitchCurve curve;
  curve.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(curve.durations[0], 1.5);
  EXPECT_EQ(curve.totalLength, 464u);  // 450 samples: (450 & ~15) + 16

  std::vector<int> changes;
  int last = curve.segment;
  for (int call = 1; call <= 440; ++call) {
    curve.advance();
    if (curve.segment != last) {
      changes.push_back(call);
      last = curve.segment;
    }
  }
  ASSERT_GE(changes.size(), 5u);
  EXPECT_EQ(changes[0], 2);
  EXPECT_EQ(changes[1], 4);
  EXPECT_EQ(changes[2], 5);
  EXPECT_EQ(changes[3], 7);
  EXPECT_EQ(changes[4], 8);
  for (size_t j = 0; j < changes.size(); ++j) {
    const int boundary = 3 * static_cast<int>(j + 1) / 2;  // floor(1.5 × segment)
    EXPECT_EQ(changes[j], boundary + 1) << j;
  }
}

// Segment 1 holds 3000 for 4410 calls. Segment 2 has zero length and makes the jump: call 4411
// passes through it and is already in segment 3 at 5000.
TEST_F(PitchCurveTest, ZeroLengthSegmentJumps) {
  ticks[1] = 100;
  ticks[3] = 100;
  levels[0] = 3000;
  levels[1] = 3000;
  levels[2] = 5000;
  levels[3] = 5000;
  PitchCurve curve;
  curve.configure(ticks, levels, samplesPerTick);
  curve.advance();
  EXPECT_EQ(curve.output, 3000);  // taken at once on the first call
  for (int call = 2; call <= 4410; ++call) {
    curve.advance();
  }
  EXPECT_EQ(curve.output, 3000);
  curve.advance();
  EXPECT_EQ(curve.segment, 3);
  EXPECT_EQ(curve.output, 5000);
}

TEST_F(PitchCurveTest, RampIsUnsmoothedAndEndsAtLastBreakpoint) {
  samplesPerTick = 1.0;
  ticks[0] = 10;
  levels[0] = 1200;
  PitchCurve curve;
  curve.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(curve.slopes[0], 7864320);
  curve.advance();
  EXPECT_EQ(curve.output, 120);
  for (int call = 2; call <= 10; ++call) {
    curve.advance();
  }
  EXPECT_EQ(curve.output, 1200);
  curve.advance();  // passes the zero-length points up to the sentinel
  EXPECT_EQ(curve.segment, kSentinel);
  EXPECT_EQ(curve.output, 0);
}

// 0xFFFFFFFF counts as a large unsigned tick, so the tempo makes the durations negative. The first
// call has to run through the whole table, stop at the sentinel and keep the last level.
TEST_F(PitchCurveTest, NegativeDurationsNeverLeaveTheTable) {
  samplesPerTick = -44.1;
  for (int k = 0; k < kBreakpoints; ++k) {
    ticks[k] = 0xFFFFFFFFu;
    levels[k] = 4000;
  }
  PitchCurve curve;
  curve.configure(ticks, levels, samplesPerTick);
  EXPECT_EQ(curve.totalLength, 16u);
  for (int call = 0; call < 4; ++call) {
    curve.advance();
    EXPECT_EQ(curve.segment, kSentinel);
    EXPECT_EQ(curve.output, 4000);
  }
}

// The smoothing step o + level / 32 - o / 32 of a 16-bit o and a 16-bit
// level never leaves 16 bits, so the envelope keeps it without a wrap.
TEST(EnvelopeSmoothing, StepStaysInSixteenBitsForEveryOutputAndLevel) {
  uint32_t highest = 0;
  for (uint32_t o = 0; o <= 0xFFFFu; ++o) {
    for (uint32_t a = 0; a <= 0xFFFFu >> 5; ++a) {
      const uint32_t next = o + a - (o >> 5);
      // The peak is at o = 65535 and a = 2047: 65535 + 2047 - 2047 = 65535. A step below 0 would
      // show as well, as it would wrap to a huge unsigned value.
      highest = next > highest ? next : highest;
    }
  }
  EXPECT_EQ(highest, 0xFFFFu);
}

// Through every step that heldFor counts, the output keeps the value of the
// first: flat, sloped, fractional, zero-length and negative segments.
TEST_F(PitchCurveTest, HeldStepsKeepTheFirstOutput) {
  for (const double perTick : {1.0, 1.37, 44.1, 0.3, -44.1}) {
    samplesPerTick = perTick;
    for (int k = 0; k < kBreakpoints; ++k) {
      ticks[k] = static_cast<uint32_t>((k * 7) % 5);
      levels[k] = static_cast<uint16_t>((k / 2 * 40503) % 65536);  // pairs: flat segments
    }
    PitchCurve curve;
    curve.configure(ticks, levels, samplesPerTick);
    uint32_t longHolds = 0;
    for (uint32_t step = 0; step < 3000;) {
      const uint32_t held = curve.heldFor();
      if (held == 0) {
        curve.advance();
        ++step;
        continue;
      }
      longHolds += held > 1 ? 1 : 0;
      // The cap bounds the work on a very long hold, such as one at the sentinel.
      const uint32_t n = held < 500 ? held : 500;
      curve.advance();
      const uint16_t first = curve.output;
      for (uint32_t k = 1; k < n; ++k) {
        curve.advance();
        ASSERT_EQ(curve.output, first) << perTick << " " << step << " " << k;
      }
      step += n;
    }
    // Ticks go up to 4, so at 0.3 the longest segment is 1.2 samples, and at -44.1 none has a
    // positive length; long holds are required only at the larger values.
    if (perTick > 0.5) {
      EXPECT_GT(longHolds, 10u) << perTick;
    }
  }
}

// Through a held level the smoothed output follows o + level / 32 - o / 32
// sample by sample, up to where it stops moving and on to the segment's end,
// for levels reached from below and from above.
TEST_F(EnvelopeTest, HeldLevelSmoothsToItsEnd) {
  for (const uint16_t level : {uint16_t{65535}, uint16_t{40000}, uint16_t{31}, uint16_t{0}}) {
    for (int k = 0; k < kBreakpoints; ++k) {
      ticks[k] = 100;
      levels[k] = level;
    }
    Envelope env;
    env.configure(ticks, levels, samplesPerTick);
    // Stops after the first step of segment 2. That leaves 4409 samples, more than the 12 * 256 =
    // 3072 read below, so the level stays held.
    while (env.segment < 2) {
      env.advance();
    }
    // Starts the smoother far from its resting point, which is 65504 for level 65535, where o >> 5
    // reaches 2047, and 31 for levels 31 and 0.
    env.output = level > 20000 ? 0 : 60000;
    uint32_t o = env.output;
    uint16_t run[256];
    for (int call = 0; call < 12; ++call) {
      env.advance(run, 256);
      for (uint32_t k = 0; k < 256; ++k) {
        o = o + (level >> 5) - (o >> 5);
        ASSERT_EQ(run[k], o) << level << " " << call << " " << k;
      }
    }
    EXPECT_EQ(env.segment, 2);
  }
}

// Runs of any length step through the segments as single steps do, for
// whole and fractional segment lengths.
TEST_F(Curves, RunsMatchSingleSteps) {
  for (const double perTick : {1.0, 1.37, 44.1}) {
    samplesPerTick = perTick;
    for (int k = 0; k < kBreakpoints; ++k) {
      ticks[k] = static_cast<uint32_t>((k * 7) % 5);
      levels[k] = static_cast<uint16_t>((k * 40503) % 65536);
    }
    Envelope env;
    env.configure(ticks, levels, samplesPerTick);
    PitchCurve curve;
    curve.configure(ticks, levels, samplesPerTick);
    Envelope envSteps = env;
    PitchCurve curveSteps = curve;
    uint16_t envRun[256];
    uint16_t curveRun[256];
    for (uint32_t call = 0; call < 60; ++call) {
      const uint32_t n = call % 7 == 0 ? 256 : 1 + (call * 37) % 200;
      env.advance(envRun, n);
      curve.advance(curveRun, n);
      for (uint32_t k = 0; k < n; ++k) {
        envSteps.advance();
        curveSteps.advance();
        ASSERT_EQ(envRun[k], envSteps.output) << perTick << " " << call << " " << k;
        ASSERT_EQ(curveRun[k], curveSteps.output) << perTick << " " << call << " " << k;
      }
      // Equal outputs could hide a drift in position or in the low bits of value, so the state is
      // compared after each run too.
      ASSERT_EQ(env.segment, envSteps.segment);
      ASSERT_EQ(env.remaining, envSteps.remaining);
      ASSERT_EQ(env.value, envSteps.value);
      ASSERT_EQ(curve.segment, curveSteps.segment);
      ASSERT_EQ(curve.timeLeft, curveSteps.timeLeft);
      ASSERT_EQ(curve.value, curveSteps.value);
    }
  }
}

}  // namespace
