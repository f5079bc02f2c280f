/*
 * Checks the filter in two layers: first the coefficients that configure and setCutoffOffset
 * derive from the settings, then the samples that process and processRun produce from them. The
 * tests read the filter's fields directly and mostly compare doubles for exact equality, so even a
 * reordered multiplication can fail them. Running state survives configure, which is why the
 * output tests call clearState before they feed samples. The last test uses sample-by-sample
 * processing as the reference for whole runs.
 */
#include "shaping/filter.h"

#include <gtest/gtest.h>

#include <limits>

#include "dsp/soft_clip.h"

using namespace kv;

namespace {

// The case tables below fill this struct by position, so the order of the fields must not change
// without them. The defaults describe a plain low-pass at full low level, with no drive, slew or
// second stage.
struct Settings {
  int16_t cutoff = 128;
  uint16_t resonance = 0;
  uint16_t lowLevel = 255;
  uint16_t bandLevel = 0;
  uint16_t highLevel = 0;
  uint16_t slew = 0;
  uint16_t drive = 0;
  int16_t twoStage = 0;
  int16_t saturate = 0;
  uint16_t outputLevel = 100;
  int16_t fixedSecondDamping = 0;
};

// Turns the numeric switches into the booleans the filter takes, where any non-zero number means
// on.
void configure(Filter& filter, const Settings& s) {
  filter.configure({.cutoff = s.cutoff,
                    .resonance = s.resonance,
                    .lowLevel = s.lowLevel,
                    .bandLevel = s.bandLevel,
                    .highLevel = s.highLevel,
                    .slew = s.slew,
                    .drive = s.drive,
                    .twoStage = s.twoStage != 0,
                    .saturate = s.saturate != 0,
                    .outputLevel = s.outputLevel,
                    .fixedSecondDamping = s.fixedSecondDamping != 0});
}

// The cutoff is base + 2 * offset, wrapped to 16 bits and only then limited to 1..255. So 100 + 2
// * 32767 = 65634 wraps to 98, and 32767 + 2 wraps to a negative number and ends at 1.
TEST(Filter, CutoffOffsetWrapsAndClamps) {
  struct Case {
    int16_t base;
    int16_t offset;
    uint16_t cutoff;
  };
  const Case cases[] = {{0, 0, 1},        {200, 100, 255},  {64, -10, 44}, {64, 0, 64},
                        {255, 0, 255},    {10, -20, 1},     {-300, 0, 1},  {32767, 1, 1},
                        {100, 32767, 98}, {-32768, -1, 255}};
  for (const Case& c : cases) {
    Filter filter;
    Settings s;
    s.cutoff = c.base;
    configure(filter, s);
    filter.setCutoffOffset(c.offset);
    EXPECT_EQ(filter.cutoff, c.cutoff) << c.base << " + 2 * " << c.offset;
    // The factor is 1 / 255, so w runs up to 1. Both coefficients are its square as long as
    // saturate is off.
    const double w = filter.cutoff * 0.00392156862745098;
    EXPECT_EQ(filter.f, w * w);
    EXPECT_EQ(filter.fBand, w * w);
  }
}

TEST(Filter, SaturateUsesLinearBandCoefficientAndSoftClipWithoutDrive) {
  Filter filter;
  Settings s;
  s.cutoff = 51;
  s.saturate = 1;
  configure(filter, s);
  // 51 / 255 = 0.2 is used unsquared for the band, while f keeps the square, 0.04.
  EXPECT_EQ(filter.fBand, 51 * 0.00392156862745098);
  EXPECT_EQ(filter.f, filter.fBand * filter.fBand);
  // The sine output needs both saturate and a non-zero drive; saturate alone leaves the soft clip
  // in place.
  EXPECT_FALSE(filter.sineOutput);
  EXPECT_FALSE(filter.driveOn);
}

// Damping is 1.4 - resonance * 0.00546875. With two stages it goes no lower than the value for
// resonance 228, 1.4 - 1.246875 = 0.153125, while one stage may go down to 0.00546875.
TEST(Filter, DampingFromResonanceAndStages) {
  struct Case {
    uint16_t resonance;
    int16_t twoStage;
    double damping;
  };
  const Case cases[] = {
      {0, 0, 1.4},
      {255, 0, 0.005468749999999911},
      {0, 1, 1.4},
      {255, 1, 0.15312499999999996},
      {228, 1, 0.15312499999999996},
      {100, 1, 1.4 - 100 * 0.00546875},
      // Outside the stored range: the index stays inside the table.
      {300, 0, 1.1593749999999998},
      {511, 0, 0.15312499999999996},
      {65535, 0, 0.15312499999999996},
      {65535, 1, 0.15312499999999996},
  };
  for (const Case& c : cases) {
    Filter filter;
    Settings s;
    s.resonance = c.resonance;
    s.twoStage = c.twoStage;
    configure(filter, s);
    EXPECT_EQ(filter.damping1, c.damping) << c.resonance << " " << c.twoStage;
    EXPECT_EQ(filter.damping2, c.damping) << c.resonance << " " << c.twoStage;
  }
}

TEST(Filter, DriveCoefficients) {
  Filter filter;
  Settings s;
  s.drive = 255;
  configure(filter, s);
  EXPECT_TRUE(filter.driveOn);
  EXPECT_FALSE(filter.sineOutput);
  // With r = drive / 255, the gain is 100 * r * r and the clip limits are 1 + 2 * r * r on either
  // side of zero, so full drive gives 100 and 3.
  EXPECT_EQ(filter.driveGain, 100.0);
  EXPECT_EQ(filter.clipHigh, 3.0);
  EXPECT_EQ(filter.clipLow, -3.0);

  s.drive = 1;  // the square is formed first: (100 * r) * r differs in the last bit
  configure(filter, s);
  EXPECT_EQ(filter.driveGain, 0.0015378700499807765);
  EXPECT_EQ(filter.clipHigh, 1.0000307574009997);
  EXPECT_EQ(filter.clipLow, -1.0000307574009997);

  s.drive = 255;
  s.saturate = 1;
  configure(filter, s);
  EXPECT_TRUE(filter.sineOutput);
  // Saturate lowers the gain at full drive from 100 to 8.
  EXPECT_EQ(filter.driveGain, 8.0);

  s.drive = 0;
  configure(filter, s);
  EXPECT_FALSE(filter.driveOn);
  EXPECT_FALSE(filter.sineOutput);
}

// In this mode the second stage ignores the resonance and stays at 1.4, and the high-pass gain is
// w * w * outputLevel / 100 * 0.8. The highLevel of 200 has no part in it.
TEST(Filter, FixedSecondDampingFollowsCutoff) {
  Filter filter;
  Settings s;
  s.cutoff = 3;
  s.outputLevel = 150;
  s.highLevel = 200;
  s.resonance = 200;
  s.fixedSecondDamping = 1;
  configure(filter, s);
  EXPECT_EQ(filter.damping1, 1.4 - 200 * 0.00546875);
  EXPECT_EQ(filter.damping2, 1.4);
  EXPECT_EQ(filter.hpGain, 0.00016608996539792386);  // ((w * w) * level) * 0.8
  // The cutoff becomes 3 + 2 * 10 = 23, and the gain must be worked out again here, not only in
  // configure.
  filter.setCutoffOffset(10);
  const double w = 23 * 0.00392156862745098;
  EXPECT_EQ(filter.hpGain, w * w * 1.5 * 0.8);

  s.fixedSecondDamping = 0;
  configure(filter, s);
  const double plain = 1.5 * (200 * 0.00392156862745098);
  EXPECT_EQ(filter.hpGain, plain);
  filter.setCutoffOffset(10);
  // In the normal mode the gain comes from outputLevel and highLevel alone, so a moved cutoff
  // leaves it as it was.
  EXPECT_EQ(filter.hpGain, plain);
}

TEST(Filter, SlewAmountIsClamped) {
  struct Case {
    uint16_t slew;
    bool enabled;
    int32_t maxStep;
  };
  // Larger amounts allow smaller steps, from 16220 at 1 through 8192 at 50 to 32 at 100. Amounts
  // above 100 count as 100, and 0 turns the smoother off, in which case maxStep is not checked.
  const Case cases[] = {{0, false, 0},    {50, true, 8192}, {100, true, 32},
                        {1, true, 16220}, {101, true, 32},  {65535, true, 32}};
  for (const Case& c : cases) {
    Filter filter;
    Settings s;
    s.slew = c.slew;
    configure(filter, s);
    EXPECT_EQ(filter.smoother.enabled, c.enabled) << c.slew;
    if (c.enabled) {
      EXPECT_EQ(filter.smoother.maxStep, c.maxStep) << c.slew;
    }
  }
}

// A new configuration restarts the output smoother but keeps the integrators, so they carry on
// from where they were. Only clearState sets them to zero.
TEST(Filter, ConfigureResetsSmootherButNotRunningState) {
  Filter filter;
  Settings s;
  s.slew = 50;
  configure(filter, s);
  filter.low = 0.5;
  filter.band1 = -0.25;
  filter.smoother.state = 1000;
  configure(filter, s);
  EXPECT_EQ(filter.smoother.state, 0);
  EXPECT_EQ(filter.low, 0.5);
  EXPECT_EQ(filter.band1, -0.25);
  filter.clearState();
  EXPECT_EQ(filter.low, 0.0);
  EXPECT_EQ(filter.band, 0.0);
  EXPECT_EQ(filter.high, 0.0);
  EXPECT_EQ(filter.low1, 0.0);
  EXPECT_EQ(filter.band1, 0.0);
  EXPECT_EQ(filter.high1, 0.0);
}

class FilterOutput : public ::testing::Test {
 protected:
};

// Square wave with a ramp riding on it: exercises the clip and the integrators.
int16_t testSignal(int i) {
  // The square flips every 23 samples and the ramp adds -4500 to 4539, so the sum stays within
  // about 24540 of zero and fits 16 bits.
  const int square = (i / 23) % 2 == 0 ? 20000 : -20000;
  return static_cast<int16_t>(square + (i * 977) % 9040 - 4500);
}

TEST_F(FilterOutput, OutputLevelZeroGivesSilence) {
  // The result must be exactly 0 with and without the smoother, although the strong drive keeps
  // the state before the output level busy.
  for (const uint16_t slew : {uint16_t{0}, uint16_t{30}}) {
    Filter filter;
    Settings s;
    s.outputLevel = 0;
    s.slew = slew;
    s.drive = 200;
    configure(filter, s);
    filter.clearState();
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(filter.process(testSignal(i)), 0) << i;
    }
  }
}

TEST_F(FilterOutput, NonFiniteStateClampsTheTableIndex) {
  Filter filter;
  configure(filter, Settings{});
  filter.clearState();
  filter.low = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(filter.process(1000), softClip(-65535));
  // The NaN has spread through the state by now, so it is cleared before the next value is
  // planted.
  filter.clearState();
  filter.low = 1e300;
  EXPECT_EQ(filter.process(0), softClip(-65535));  // beyond int32: read as INT32_MIN
  filter.clearState();
  filter.low = 3.0;
  // Three times full scale still converts to an integer, so it is limited on its own side, unlike
  // the huge positive value above.
  EXPECT_EQ(filter.process(0), softClip(65535));
}

TEST_F(FilterOutput, FirstSampleFromRestCarriesTheScaledInput) {
  Filter filter;
  configure(filter, Settings{});
  filter.clearState();
  filter.process(16960);
  EXPECT_EQ(filter.high, 0x1.0902120424084p-1);  // 16960 * 3.051850947599719e-05, not / 32767
  // The low state moves on by the band of the sample before, which is 0 at rest. The band then
  // takes in the high value of the same sample.
  EXPECT_EQ(filter.low, 0.0);
  EXPECT_EQ(filter.band, filter.fBand * filter.high);
}

TEST_F(FilterOutput, FullDriveClipsTheInputToThree) {
  Filter filter;
  Settings s;
  s.drive = 255;
  configure(filter, s);
  struct Case {
    int16_t x;
    double high;  // the driven input, as the first sample from rest passes it on
  };
  // The driven input is x + 100 * x, scaled: 400 / 32767 * 101 is about 1.233, which is below the
  // limit. Full scale would be about 101 and is cut to 3.
  const Case cases[] = {{32767, 3.0}, {-32767, -3.0}, {400, 0x1.3ba27744ee89ep+0}};
  for (const Case& c : cases) {
    // Without this the low and band left by the case before would be subtracted from the high
    // value.
    filter.clearState();
    filter.process(c.x);
    EXPECT_EQ(filter.high, c.high) << c.x;
  }
}

// Expected outputs come from an independent double-precision model of the filter
// (filter_golden.py in this directory); regenerate them with it when a change is intended.
TEST_F(FilterOutput, MatchesReferenceModel) {
  struct Case {
    const char* name;
    Settings settings;
    bool modulateCutoff;
    int16_t expected[64];
    // One-stage cases expect the last three to stay at the 0.0 that clearState gave them.
    double state[6];  // low, band, high, low1, band1, high1 after the last sample
  };
  const Case cases[] = {
      {"OneStage",
       {80, 200, 255, 100, 50, 0, 1, 0, 0, 95, 0},
       false,
       {2714,   3334,   4048,   4852,   5743,   6712,   7754,   8860,   10020,  11224,  10982,
        12023,  13051,  14060,  15046,  16006,  16937,  17835,  18698,  18230,  18833,  19374,
        19857,  14357,  13745,  12920,  11893,  10683,  7777,   5980,   4022,   1937,   -235,
        -2460,  -4695,  -6899,  -9035,  -11070, -14415, -16355, -18140, -19754, -21186, -22432,
        -23493, -24372, -20026, -21019, -20667, -20032, -19105, -17880, -16347, -14505, -12352,
        -9901,  -8709,  -6022,  -3166,  -184,   2874,   5961,   9019,   11997},
       {-0x1.1e33925ee2082p-3, 0x1.6ea5d11496e90p+0, 0x1.a498c8010930cp-2, 0x0.0p+0, 0x0.0p+0,
        0x0.0p+0}},
      {"TwoStageDrivenSmoothed",
       {120, 255, 200, 128, 64, 30, 200, 1, 0, 80, 1},
       true,
       {1203,   2222,   3302,   4535,   5955,   7574,   9390,   11387,  13538,  15799,  18111,
        20407,  22608,  24638,  26429,  27933,  29125,  30008,  30606,  30948,  31056,  30936,
        30568,  26105,  20586,  13311,  4504,   -5107,  -14620, -22889, -28598, -31329, -32312,
        -32626, -32720, -32190, -30100, -26173, -21018, -15796, -11918, -10756, -12766, -16803,
        -21600, -25936, -18667, -11149, -1431,  9161,   13982,  18237,  22081,  25490,  28352,
        30532,  31920,  32505,  32687,  32741,  32757,  32763,  32765,  32765},
       {0x1.e24c36bd4e2f8p+1, 0x1.71b6b30124cf2p+0, -0x1.e79d10955cc0ep+0, 0x1.d0a4d649cf3cap+2,
        -0x1.c92c4c69d4890p-4, -0x1.4987be56080e9p+2}},
      {"SineFold",
       {160, 100, 255, 0, 0, 0, 255, 0, 1, 100, 0},
       false,
       {0,      32659,  -19199, -18579, 24554,  31688,  20827,  9048,   -1051,  -10491, -19643,
        -1080,  22404,  31759,  32757,  32529,  29566,  20342,  5292,   -11183, 4091,   24287,
        32140,  32754,  -15830, -30952, 29887,  -30833, -26481, 76,     18336,  22849,  18748,
        7293,   -8819,  -23575, -31760, -31817, -25049, -32278, -27426, -13528, -6178,  -8729,
        -17979, -28034, -32738, -579,   32758,  -28552, 31349,  18711,  1835,   -4419,  -7021,
        -10599, -16683, 4198,   26197,  32649,  32524,  32765,  31015,  23040},
       {0x1.6039da9960282p+2, 0x1.a6b8fdc11f2f3p-1, 0x1.fb03d08432460p-4, 0x0.0p+0, 0x0.0p+0,
        0x0.0p+0}},
  };
  for (const Case& c : cases) {
    Filter filter;
    configure(filter, c.settings);
    filter.clearState();
    for (int i = 0; i < 64; ++i) {
      if (c.modulateCutoff) {
        // The offset climbs from -20 to 29 and starts over, so a base of 120 sweeps the cutoff
        // from 80 to 178.
        filter.setCutoffOffset(static_cast<int16_t>(i % 50 - 20));
      }
      // Stops at the first wrong sample, since later ones build on the same state.
      ASSERT_EQ(filter.process(testSignal(i)), c.expected[i]) << c.name << " sample " << i;
    }
    // The integrators pin the order of every operation to the last bit.
    const double state[6] = {filter.low,  filter.band,  filter.high,
                             filter.low1, filter.band1, filter.high1};
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(state[j], c.state[j]) << c.name << " state " << j;
    }
  }
}

}  // namespace

// A run gives what process gives sample by sample after each change of offset,
// in every stage and output variant.
TEST_F(FilterOutput, RunMatchesSampleBySample) {
  // The rows combine one and two stages, slew on and off, and drive with and without saturate.
  const Settings cases[] = {
      {80, 200, 255, 100, 50, 0, 1, 0, 0, 95, 0},     {80, 200, 255, 100, 50, 40, 0, 0, 0, 95, 0},
      {120, 255, 200, 128, 64, 30, 200, 1, 0, 80, 1}, {120, 255, 200, 128, 64, 0, 200, 1, 0, 80, 0},
      {160, 100, 255, 0, 0, 0, 255, 0, 1, 100, 0},    {160, 100, 255, 30, 9, 70, 0, 1, 1, 100, 0},
  };
  for (const Settings& s : cases) {
    Filter single;
    configure(single, s);
    // Copied after configure, so both filters start with equal coefficients and state.
    Filter run = single;
    int16_t singleOffset = 0;
    int16_t runOffset = 0;
    int16_t x[97];
    int16_t offsets[97];
    for (int block = 0; block < 6; ++block) {
      for (int k = 0; k < 97; ++k) {
        const int i = block * 97 + k;
        // In each 39 samples the offset moves for 13 and rests at 7 for 26. Blocks of 97 start at
        // different places in that cycle, so changes fall at different positions within a run.
        offsets[k] = static_cast<int16_t>((i / 13) % 3 == 0 ? i % 50 - 20 : 7);
        x[k] = testSignal(i);
        if (offsets[k] != singleOffset) {
          singleOffset = offsets[k];
          single.setCutoffOffset(singleOffset);
        }
        const int16_t expected = single.process(x[k]);
        // From here x holds the expected outputs; the input is made afresh in y below.
        x[k] = expected;
      }
      int16_t y[97];
      for (int k = 0; k < 97; ++k) {
        y[k] = testSignal(block * 97 + k);
      }
      // Works in place on y, and runOffset carries the last applied offset from one block to the
      // next.
      run.processRun(y, 97, offsets, runOffset, softClipTable());
      for (int k = 0; k < 97; ++k) {
        ASSERT_EQ(y[k], x[k]) << s.cutoff << " " << block << " " << k;
      }
      ASSERT_EQ(runOffset, singleOffset);
      // State is compared after each block, as a difference here may reach the rounded output only
      // later.
      ASSERT_EQ(run.cutoff, single.cutoff);
      ASSERT_EQ(run.smoother.state, single.smoother.state);
      ASSERT_EQ(run.low, single.low);
      ASSERT_EQ(run.band1, single.band1);
    }
  }
}
