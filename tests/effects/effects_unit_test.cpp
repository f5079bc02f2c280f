/*
 * Drives EffectsUnit through configure, setOutputStage and then processSample or processBlock, and
 * compares the packed stereo frames with reference values or the unit's private state with
 * expected numbers. The fixture holds one unit with an inspector bound to it, and its start helper
 * makes the two setup calls in order. Early tests pin down the values derived from settings, later
 * ones the sound of each stage and the index bounds under extreme settings. The last ones compare
 * whole renders with each other or with recorded hashes. The tick length is a shared global that
 * some tests change before they configure.
 */
#include "effects/effects_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "base/intmath.h"
#include "base/sine.h"
#include "base/timebase.h"
#include "dsp/soft_clip.h"
#include "effects/effects_unit_inspector.h"
#include "effects/resonator_tables.h"

using namespace kv;

namespace {

// The tick length the tests configure their units with.
double samplesPerTick = 44.1;

// A frame packs two signed 16-bit samples, this one in the low half and channel1 in the high half.
// The cast restores the sign, so 0xFFFF reads as -1.
int16_t channel0(uint32_t frame) {
  return static_cast<int16_t>(frame & 0xFFFFu);
}
int16_t channel1(uint32_t frame) {
  return static_cast<int16_t>(frame >> 16);
}

// The reference output of one channel with no smoothing.
int16_t clipped(double v) {
  // The conversion drops the fraction toward zero before the clip, and v has to fit an int32_t.
  // Cases beyond that range write their expected value out as a literal.
  return static_cast<int16_t>(softClip(static_cast<int32_t>(v)));
}

// Dry, wet-free settings, every word 0; tests switch on what they need.
EffectSettings plain() {
  // An fxDelay of 0 does not mean a missing echo: it selects the whole line, 196608 samples, so
  // short renders end before anything returns.
  EffectSettings p;
  p.fxMix = 0;
  p.fxDelay = 0;
  p.fxSpread = 0;
  p.fxFilterMix = 0;
  p.fxResonance = 0;
  return p;
}

class EffectsUnitTest : public ::testing::Test {
 protected:
  // Tests that change the tick length do so in the global, which the tests outside this fixture
  // read too. Resetting it both before and after keeps the tests independent of their order.
  void SetUp() override { samplesPerTick = 44.1; }
  void TearDown() override { samplesPerTick = 44.1; }

  std::unique_ptr<EffectsUnit> unit = std::make_unique<EffectsUnit>();
  // Declared after unit because members are initialised in declaration order, and the inspector
  // binds to the object that unit already owns.
  EffectsUnitInspector fx{*unit};

  // Reads the global tick length at the time of the call, so a test that needs another one assigns
  // it first. The defaults give unity gain with smoothing off.
  void start(const EffectSettings& p, int16_t gain = 100, int16_t smoothing = 0) {
    unit->configure(p, samplesPerTick);
    unit->setOutputStage(gain, smoothing);
  }

  // The echo indices are checked against the ring in use and the chorus ones against the whole
  // line. The chorus read position is fractional, so it has to stay strictly below the size for
  // its truncated value to be a valid slot.
  void expectIndicesInside() {
    EXPECT_GE(fx.echoReadIndex, 0);
    EXPECT_LT(fx.echoReadIndex, fx.echoRing);
    EXPECT_GE(fx.echoWriteIndex, 0);
    EXPECT_LT(fx.echoWriteIndex, fx.echoRing);
    EXPECT_LE(fx.echoRing, kEffectLineSize);
    EXPECT_GE(fx.chorusWriteIndex, 0);
    EXPECT_LT(fx.chorusWriteIndex, kEffectLineSize);
    EXPECT_GE(fx.chorusReadPos, 0.0);
    EXPECT_LT(fx.chorusReadPos, static_cast<double>(kEffectLineSize));
  }
};

}  // namespace

TEST(ResonatorTables, Corners) {
  EXPECT_EQ(resonatorRadius(0), 0.725);
  // This is the negated square of the radius: 0.725 * 0.725 = 0.525625.
  EXPECT_EQ(resonatorTables().feedback2[0], -0.525625);
  EXPECT_NEAR(resonatorRadius(100), 0.9333333333333333, 1e-15);
  EXPECT_EQ(resonatorTables().feedback1[0][0], 2.0 * cosine(resonatorOmega(0)) * 0.725);
  EXPECT_NEAR(resonatorOmega(100), 18020.0 * 2.0 * M_PI / 44100.0, 1e-12);
}

// Evaluates the two-pole response gain / (1 - b1 z^-1 - b2 z^-2) on the unit circle at the row's
// own frequency. Its magnitude has to be 1 there, so changing row or resonance does not change the
// level at the centre.
TEST(ResonatorTables, UnityGainAtCentreFrequency) {
  for (int r : {0, 1, 37, 100}) {
    for (int q : {0, 50, 100}) {
      const double w = resonatorOmega(r);
      // This is z^-1 at angle w, hence the negative angle. Its square supplies the second delay.
      const std::complex<double> z1 = std::polar(1.0, -w);
      const std::complex<double> den =
          1.0 - resonatorTables().feedback1[r][q] * z1 - resonatorTables().feedback2[q] * z1 * z1;
      EXPECT_NEAR(resonatorTables().gain[r][q] / std::abs(den), 1.0, 1e-12) << r << " " << q;
    }
  }
}

TEST_F(EffectsUnitTest, ConstructedBypassedWithChorusOff) {
  EXPECT_TRUE(fx.bypassed);
  EXPECT_FALSE(fx.chorusOn);
  EXPECT_EQ(fx.smoother0.maxStep, 0);
  EXPECT_FALSE(fx.smoother1.enabled);
}

TEST_F(EffectsUnitTest, ConfigureRestingGainsAndEcho) {
  EffectSettings p = plain();
  p.fxMix = 30;
  p.fxSpread = 40;
  p.fxDelay = 40;
  p.fxFeedback = 50;
  start(p);
  EXPECT_FALSE(fx.bypassed);
  // The tick length is cut to whole samples before it is multiplied: 40 * 44 = 1760, not 40 * 44.1
  // = 1764.
  EXPECT_EQ(fx.echoLength, 1760);
  EXPECT_EQ(fx.echoRing, 1760);
  EXPECT_EQ(fx.echoWriteIndex, 0);
  EXPECT_EQ(fx.echoReadIndex, 0);
  EXPECT_EQ(fx.wetGain1, 30 * 0.01);
  // Spread takes wet away from channel 0 and dry away from channel 1. With mix 30 and spread 40,
  // wet falls from 0.3 to 0.18 on one side and dry from 0.7 to 0.42 on the other. The products are
  // written out because EXPECT_EQ compares doubles exactly.
  EXPECT_EQ(fx.wetGain0, 30 * 0.01 * (1.0 - 40 * 0.01));
  EXPECT_EQ(fx.dryGain0, 70 * 0.01);
  EXPECT_EQ(fx.dryGain1, 70 * 0.01 * (1.0 - 40 * 0.01));
  EXPECT_EQ(fx.dryHalf, 70 * 0.01 * 0.5);
  EXPECT_TRUE(fx.feedbackOn);
  EXPECT_EQ(fx.feedbackKeep, 0.75);
  EXPECT_FALSE(fx.chorusOn);
  EXPECT_FALSE(fx.panSweeps);
  EXPECT_FALSE(fx.echoPans);
}

TEST_F(EffectsUnitTest, ConfigureKeepsWhatCarriesOverBetweenRenders) {
  EffectSettings p = plain();
  p.fxMix = 60;
  p.fxDelay = 1;
  p.fxDepth = 40;
  p.fxPeriod = 50;
  p.fxFilterMix = 80;
  p.fxFrequency = 40;
  p.fxResonance = 50;
  start(p, 100, 10);
  // A repeating ramp from 0 to 29400 leaves the filter, the chorus line and the smoothers in a
  // state that is not zero. The ASSERT_NE checks below confirm this, since comparing zeros would
  // prove nothing.
  for (int n = 0; n < 500; ++n) {
    unit->processSample(static_cast<double>(n % 50 * 600), 1.0);
  }
  const double low = fx.svfLow, band = fx.svfBand, chorus = fx.chorusLine[100];
  const int32_t state0 = fx.smoother0.state, state1 = fx.smoother1.state;
  ASSERT_NE(low, 0.0);
  ASSERT_NE(chorus, 0.0);
  ASSERT_NE(state0, 0);
  start(p, 100, 10);
  // Filter memory, chorus samples and smoother states survive a second configure with the same
  // settings. The chorus positions and rate start over, and the echo slot inside the 44-sample
  // ring reads zero again.
  EXPECT_EQ(fx.svfLow, low);
  EXPECT_EQ(fx.svfBand, band);
  EXPECT_EQ(fx.chorusLine[100], chorus);
  EXPECT_EQ(fx.smoother0.state, state0);
  EXPECT_EQ(fx.smoother1.state, state1);
  EXPECT_EQ(fx.chorusReadPos, 0.0);
  EXPECT_EQ(fx.chorusWriteIndex, 0);
  EXPECT_EQ(fx.chorusRate, 1.0);
  EXPECT_EQ(fx.echoLine[10], 0.0);
  EXPECT_EQ(fx.echoReadIndex, 0);
}

TEST_F(EffectsUnitTest, StateVariableDampingIsExactlyZeroAtFullResonance) {
  EffectSettings p = plain();
  p.fxFilterMix = 100;
  p.fxResonance = 100;
  p.fxFrequency = 30;
  start(p);
  EXPECT_TRUE(fx.filterOn);
  EXPECT_FALSE(fx.resonator);
  // Exact equality is intended: 1.4 less 100 column steps must leave no rounding residue.
  EXPECT_EQ(fx.svfDamping, 0.0);
  EXPECT_EQ(fx.svfF0, 0.3 * 0.3);
}

TEST_F(EffectsUnitTest, ResonatorSweepBoundsAndSwitches) {
  EffectSettings p = plain();
  p.fxFilterMix = 60;
  p.fxFilterType = 1;
  p.fxFrequency = 0;
  p.fxResonance = 0;
  p.fxSweepRange = 150;
  p.fxPeriod = 10;
  p.fxDepth = 20;
  p.fxPanSweep = 1;
  p.fxEchoPan = 1;
  start(p);
  EXPECT_EQ(fx.resA, resonatorTables().gain[0][0]);
  EXPECT_EQ(fx.resB2, -0.525625);
  EXPECT_TRUE(fx.sweeping);
  // A range of 150 from row 0 would leave the table, so the sweep runs between rows 1 and 99. The
  // step is that span of 98 over the period in samples, 441, times an eighth: about 0.028 rows.
  EXPECT_EQ(fx.rowSweepUpper, 99.0);
  EXPECT_EQ(fx.rowSweepLower, 1.0);
  EXPECT_EQ(fx.rowSweepPos, 1.0);
  EXPECT_EQ(fx.rowSweepStep, 98.0 / (10 * 44.1) * 0.125);
  EXPECT_TRUE(fx.chorusOn);
  // Depth acts through its square: 20 gives 0.2 * 0.2 * 0.5 = 0.02, so the slowest read rate is
  // 0.98.
  EXPECT_EQ(fx.chorusRateMin, 1.0 - 0.2 * 0.2 * 0.5);
  EXPECT_TRUE(fx.panSweeps);
  // Both pan modes are requested here and the wet/dry pan wins.
  EXPECT_FALSE(fx.echoPans);
  EXPECT_EQ(fx.panPos, 1.0);
  EXPECT_EQ(fx.filterWet, 0.6);
  EXPECT_EQ(fx.filterDry, 1.0 - 0.6);

  // fxPeriod 0 switches off chorus and wet/dry pan; echo-pan then takes over.
  p.fxPeriod = 0;
  p.fxDelay = 5;
  start(p);
  EXPECT_FALSE(fx.chorusOn);
  // The filter sweep needs a period as well, although fxSweepRange is still 150.
  EXPECT_FALSE(fx.sweeping);
  EXPECT_FALSE(fx.panSweeps);
  EXPECT_TRUE(fx.echoPans);
  EXPECT_EQ(fx.panPos, 0.0);

  // Filter off keeps the old filter type.
  p.fxFilterMix = 0;
  p.fxFilterType = 0;
  start(p);
  EXPECT_FALSE(fx.filterOn);
  EXPECT_TRUE(fx.resonator);
}

// A live change that switches the filter on starts its sweep as configure does, on
// a unit whose earlier settings swept: the sweep an earlier render left is not
// resumed. One that keeps the filter on resumes it.
TEST_F(EffectsUnitTest, RetuneResumesOnlyTheSweepOfAFilterThatStaysOn) {
  EffectSettings p = plain();
  p.fxMix = 100;
  p.fxFilterMix = 80;
  p.fxFilterType = 1;
  p.fxFrequency = 10;
  p.fxResonance = 50;
  p.fxSweepRange = 60;
  p.fxPeriod = 5;
  start(p);
  for (int n = 0; n < 3000; ++n) {
    unit->processSample(1000.0, 1.0);
  }
  const double swept = fx.rowSweepPos;
  // The sweep has to be well away from its starting row 10, or a resumed sweep could pass for a
  // restarted one.
  ASSERT_GT(swept, 20.0);
  EffectSettings off = p;
  off.fxFilterMix = 0;
  start(off);
  unit->retune(p, samplesPerTick);
  EXPECT_EQ(fx.rowSweepPos, 10.0);
  // The span is 60 rows over 5 * 44.1 = 220.5 samples, times an eighth.
  EXPECT_EQ(fx.rowSweepStep, 60.0 / (5 * 44.1) * 0.125);

  for (int n = 0; n < 3000; ++n) {
    unit->processSample(1000.0, 1.0);
  }
  const double running = fx.rowSweepPos;
  const double step = fx.rowSweepStep;
  ASSERT_NE(running, 10.0);
  // A changed mix makes this a real change of settings while the filter stays on.
  p.fxMix = 60;
  unit->retune(p, samplesPerTick);
  EXPECT_EQ(fx.rowSweepPos, running);
  EXPECT_EQ(fx.rowSweepStep, step);
}

TEST_F(EffectsUnitTest, OutputGainPercentZeroMeansUnity) {
  unit->setOutputStage(0, 0);
  EXPECT_EQ(fx.outputGain, 1.0);
  EXPECT_FALSE(fx.smoothing);
  unit->setOutputStage(50, 100);
  EXPECT_EQ(fx.outputGain, 0.5);
  EXPECT_TRUE(fx.smoothing);
  // Full smoothing allows a step of 32, set equally on both smoothers so that the channels move
  // alike.
  EXPECT_EQ(fx.smoother1.maxStep, 32);
  EXPECT_EQ(fx.smoother0.maxStep, 32);
}

TEST_F(EffectsUnitTest, BypassClampsTheRealValueAndFillsBothHalves) {
  EffectSettings p = plain();
  p.fxBypass = 1;
  start(p, 100);
  const struct {
    // The clamp applies to the product of the two: 35000 is in bounds by itself, but at level 2.0
    // it becomes 70000 and ends at 32766. Values such as 1e12 do not fit an int32_t, so they have
    // to be limited while still real numbers. NaN is expected at the negative end.
    double x, stepLevel;
    int16_t out;
  } cases[] = {{70000.0, 1.0, 32766},
               {-70000.0, 1.0, -32766},
               {35000.0, 2.0, 32766},
               {1e12, 1.0, 32766},
               {-1e12, 1.0, -32766},
               {1000.0, 1.0, clipped(1000)},
               {-1234.0, 1.5, clipped(-1851)},
               {-3e9, 1.0, -32766},
               {std::nan(""), 1.0, -32766},
               {-std::numeric_limits<double>::infinity(), 1.0, -32766},
               {std::numeric_limits<double>::infinity(), 1.0, 32766}};
  for (const auto& c : cases) {
    const uint32_t frame = unit->processSample(c.x, c.stepLevel);
    EXPECT_EQ(channel0(frame), c.out) << c.x;
    EXPECT_EQ(channel1(frame), c.out) << c.x;
  }
}

// Blocks of 16-bit samples skip the clamps while the gain's magnitude is
// below 2; every sample at gains on both sides of that bound matches the
// clamped reference.
TEST_F(EffectsUnitTest, BypassedBlocksMatchTheClampedStageForEverySample) {
  EffectSettings p = plain();
  p.fxBypass = 1;
  start(p, 100);
  std::vector<int16_t> in(65536);
  // Covers each 16-bit value once, from -32768 up to 32767.
  for (int i = 0; i < 65536; ++i) {
    in[i] = static_cast<int16_t>(i - 32768);
  }
  std::vector<uint32_t> out(in.size());
  // With the largest double below 2, the extreme sample -32768 gives just under 65536 in magnitude
  // and truncates to 65535, which is the clamp limit itself. At exactly 2.0 it gives -65536 and
  // the clamp is needed.
  const double below2 = std::nextafter(2.0, 0.0);
  for (const double g : {1.0, 0.0, -0.0, 0.37, below2, -below2, 2.0, -2.0, std::nextafter(2.0, 3.0),
                         2.5, -7.0, std::nan("")}) {
    unit->processBlock(in.data(), static_cast<int32_t>(in.size()), g, out.data());
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double scaled = in[i] * g;
      // The upper limit is applied before truncation and the lower one after it. NaN fails the
      // comparison, goes through truncToInt as a large negative number and ends at -65535.
      const int32_t t = truncToInt(scaled > 65535.0 ? 65535.0 : scaled);
      const auto expected = static_cast<int16_t>(softClip(t < -65535 ? -65535 : t));
      ASSERT_EQ(channel0(out[i]), expected) << g << " " << in[i];
      ASSERT_EQ(channel1(out[i]), expected) << g << " " << in[i];
    }
  }
}

TEST_F(EffectsUnitTest, BypassKeepsConfigurationAndMovesOnlySmootherOne) {
  EffectSettings p = plain();
  p.fxMix = 40;
  p.fxDelay = 10;
  p.fxDepth = 50;
  p.fxPeriod = 20;
  p.fxFilterMix = 70;
  start(p);
  for (int i = 0; i < 100; ++i) {
    unit->processSample(1000.0 * (i % 7), 1.0);
  }
  const int32_t read = fx.echoReadIndex;
  const double chorusPos = fx.chorusReadPos;
  const double low = fx.svfLow;
  p.fxBypass = 1;
  p.fxMix = 90;
  p.fxFilterMix = 0;
  // Configuring with bypass on leaves the mix and filter of the earlier call in place: the wet
  // base stays 0.4 although fxMix is now 90, and the filter stays on although its mix is 0. The
  // chorus is switched off all the same.
  start(p, 100, 50);
  EXPECT_FALSE(fx.chorusOn);
  EXPECT_EQ(fx.wetBase, 0.4);
  EXPECT_TRUE(fx.filterOn);
  EXPECT_EQ(fx.filterWet, 70 * 0.01);
  const int32_t before0 = fx.smoother0.state;
  uint32_t frame = 0;
  for (int i = 0; i < 3; ++i) {
    frame = unit->processSample(30000.0, 1.0);
  }
  EXPECT_EQ(channel0(frame), channel1(frame));
  EXPECT_NE(fx.smoother1.state, 0);
  // Both halves carry smoother1's state, while smoother0, the echo and chorus read positions and
  // the filter memory hold the values saved above.
  EXPECT_EQ(channel0(frame), fx.smoother1.state);
  EXPECT_EQ(fx.smoother0.state, before0);
  EXPECT_EQ(fx.echoReadIndex, read);
  EXPECT_EQ(fx.chorusReadPos, chorusPos);
  EXPECT_EQ(fx.svfLow, low);
}

// The echo with feedback, the chorus and a highly resonant filter are all configured, but at mix 0
// and spread 0 none of them may reach the output.
TEST_F(EffectsUnitTest, DryOnlyGivesTheClippedInputOnBothChannels) {
  EffectSettings p = plain();
  p.fxMix = 0;
  p.fxSpread = 0;
  p.fxDelay = 3;
  p.fxFeedback = 80;
  p.fxDepth = 50;
  p.fxPeriod = 5;
  p.fxFilterMix = 100;
  p.fxFilterType = 1;
  p.fxFrequency = 20;
  p.fxResonance = 90;
  start(p, 150);
  for (int i = 0; i < 2000; ++i) {
    const double x = static_cast<double>((i * 7919) % 65536 - 32768);
    const uint32_t frame = unit->processSample(x, 1.25);
    // The two gains are multiplied first, 1.25 * 1.5 = 1.875, because another grouping could round
    // differently and move a truncated sample.
    const int16_t expected = clipped(x * (1.25 * 1.5));
    ASSERT_EQ(channel0(frame), expected) << i;
    ASSERT_EQ(channel1(frame), expected) << i;
  }
}

TEST_F(EffectsUnitTest, FullSpreadSendsDryLeftAndWetRight) {
  EffectSettings p = plain();
  p.fxMix = 50;
  p.fxSpread = 100;
  p.fxDelay = 2;  // 88 samples
  start(p);
  for (int n = 0; n < 200; ++n) {
    const uint32_t frame = unit->processSample(n == 0 ? 20000.0 : 0.0, 1.0);
    // Half of the 20000 impulse leaves on channel 0 at once. The other half leaves on channel 1
    // after 2 * 44 = 88 samples, and each channel is silent otherwise.
    EXPECT_EQ(channel0(frame), n == 0 ? clipped(10000) : 0) << n;
    EXPECT_EQ(channel1(frame), n == 88 ? clipped(10000) : 0) << n;
  }
}

TEST_F(EffectsUnitTest, EchoReturnsAnImpulseAfterItsLength) {
  const struct {
    int16_t delay;
    int32_t length;
  } cases[] = {{1, 44}, {40, 1760}, {4468, 196592}, {0, 196608}};
  for (const auto& c : cases) {
    EffectSettings p = plain();
    p.fxMix = 100;
    p.fxDelay = c.delay;
    start(p);
    // Starting at sample 5 puts the impulse away from slot 0, so its return depends on the
    // distance between the indices.
    const int n0 = 5;
    for (int n = 0; n <= n0 + c.length + 2; ++n) {
      const uint32_t frame = unit->processSample(n == n0 ? 8000.0 : 0.0, 1.0);
      const bool returns = n == n0 + c.length;
      // A frame is asserted on when the echo is due or when channel 1 is not silent, so a missing
      // return fails as well as a misplaced one.
      if (returns || channel1(frame) != 0) {
        ASSERT_TRUE(returns) << c.delay << " at " << n;
        EXPECT_EQ(channel1(frame), clipped(8000));
        EXPECT_EQ(channel0(frame), clipped(8000));
      }
    }
  }
}

TEST_F(EffectsUnitTest, FeedbackIsClampedBeforeItEntersTheLine) {
  EffectSettings p = plain();
  p.fxMix = 100;
  p.fxDelay = 1;
  p.fxFeedback = 400;
  start(p);
  for (int n = 0; n < 500; ++n) {
    // The ring holds 44 samples, an even number, so the alternating signs meet echoes of the same
    // sign and the feedback builds up until the limit of 131072 stops it.
    unit->processSample(n % 2 == 0 ? 32767.0 : -32768.0, 1.0);
  }
  double high = 0.0, low = 0.0;
  for (const double v : fx.echoLine) {
    high = std::max(high, v);
    low = std::min(low, v);
  }
  EXPECT_EQ(high, 131072.0);
  EXPECT_EQ(low, -131072.0);
}

TEST_F(EffectsUnitTest, StateVariableSweepFrequencyIsClampedToOne) {
  EffectSettings p = plain();
  p.fxFilterMix = 100;
  p.fxSweepRange = 100;
  p.fxPeriod = 10;
  start(p);
  // These values are written after start, because configure sets them itself. The sum of 0.9 and
  // about 0.3 would pass 1. With the band at 1.0 and the low at 0.0, one sample adds the
  // coefficient to the low, so a result of 1.0 shows the limit at work.
  fx.svfF0 = 0.9;
  fx.svfSweepPos = 0.3;
  fx.svfLow = 0.0;
  fx.svfBand = 1.0;
  unit->processSample(0.0, 1.0);
  EXPECT_EQ(fx.svfLow, 1.0);
}

TEST_F(EffectsUnitTest, PanReversals) {
  EffectSettings p = plain();
  p.fxMix = 50;
  p.fxSpread = 100;
  p.fxPanSweep = 1;
  p.fxPeriod = 1;
  start(p);
  bool leftRange = false;
  for (int n = 0; n < 200; ++n) {
    unit->processSample(0.0, 1.0);
    // The wet/dry pan may step past -1 before it turns round, but the next sample has to bring it
    // back. The echo pan below is held to the closed range on every sample.
    if (fx.panPos < -1.0) {
      leftRange = true;
      unit->processSample(0.0, 1.0);
      EXPECT_GE(fx.panPos, -1.0);
      break;
    }
  }
  EXPECT_TRUE(leftRange);

  p.fxPanSweep = 0;
  p.fxEchoPan = 1;
  p.fxDelay = 1;
  start(p);
  for (int n = 0; n < 500; ++n) {
    unit->processSample(0.0, 1.0);
    ASSERT_GE(fx.panPos, -1.0) << n;
    ASSERT_LE(fx.panPos, 1.0) << n;
  }
}

// Fields outside their data-model range: every index stays inside its array.

TEST_F(EffectsUnitTest, OutOfRangeFrequencyAndResonanceAreClamped) {
  const struct {
    int16_t frequency, resonance;
    int row, column;
  } cases[] = {{-5, 300, 0, 100}, {32767, -32768, 100, 0}, {101, 101, 100, 100}};
  for (const auto& c : cases) {
    EffectSettings p = plain();
    p.fxFilterMix = 50;
    p.fxFilterType = 1;
    p.fxFrequency = c.frequency;
    p.fxResonance = c.resonance;
    start(p);
    EXPECT_EQ(fx.resA, resonatorTables().gain[c.row][c.column]);
    EXPECT_EQ(fx.resB1, resonatorTables().feedback1[c.row][c.column]);
    EXPECT_EQ(fx.resB2, resonatorTables().feedback2[c.column]);
    EXPECT_EQ(fx.resColumn, c.column);

    p.fxFilterType = 0;
    start(p);
    // The same clamped indices drive the other filter: row 100 gives a coefficient of 1 and column
    // 100 a damping of 0, while row 0 gives 0 and column 0 gives 1.4.
    EXPECT_EQ(fx.svfF0, (c.row * 0.01) * (c.row * 0.01));
    EXPECT_EQ(fx.svfDamping, 1.4 - c.column * 0.013999999999999999);
  }
}

TEST_F(EffectsUnitTest, EchoLengthIsReducedIntoTheLine) {
  const struct {
    int16_t delay;
    double samplesPerTick;
    int32_t length;
  } cases[] = {{5000, 44.1, 220000 - 196608},
               {-40, 44.1, 196608 - 1760},
               {32767, 44.1, (32767 * 44) % 196608},
               {-32768, 44.1, 196608 - (32768 * 44) % 196608},
               {10, std::nan(""), (((-10LL * 2147483648LL) % 196608) + 196608) % 196608}};
  for (const auto& c : cases) {
    samplesPerTick = c.samplesPerTick;
    EffectSettings p = plain();
    p.fxMix = 100;
    p.fxDelay = c.delay;
    start(p);
    EXPECT_EQ(fx.echoLength, c.length) << c.delay;
    EXPECT_EQ(fx.echoRing, c.length) << c.delay;
    for (int n = 0; n < 1000; ++n) {
      unit->processSample(1000.0, 1.0);
    }
    expectIndicesInside();
  }
}

TEST_F(EffectsUnitTest, DeepChorusKeepsItsReadPositionInsideTheLine) {
  for (const int16_t depth : {int16_t{300}, int16_t{-32768}, int16_t{32767}}) {
    EffectSettings p = plain();
    p.fxMix = 100;
    p.fxDepth = depth;
    p.fxPeriod = 3;
    start(p);
    // Depth is squared, so its sign does not matter: 300 gives 1 - 3 * 3 * 0.5 = -3.5. At a
    // negative rate the read position runs backwards and has to wrap at the start of the line as
    // well as at its end.
    ASSERT_LT(fx.chorusRateMin, 0.0);
    bool wentBack = false;
    for (int n = 0; n < 20000; ++n) {
      const double before = fx.chorusReadPos;
      unit->processSample(static_cast<double>(n % 100), 1.0);
      wentBack = wentBack || fx.chorusReadPos < before;
      ASSERT_GE(fx.chorusReadPos, 0.0) << depth << " " << n;
      ASSERT_LT(fx.chorusReadPos, static_cast<double>(kEffectLineSize)) << depth << " " << n;
    }
    EXPECT_TRUE(wentBack);
  }
}

TEST_F(EffectsUnitTest, FastSweepClampsTheResonatorRow) {
  const struct {
    double samplesPerTick;
    int16_t period;
    int row;  // the row in use while the position is outside 0..101
  } cases[] = {{0.3, 1, 100}, {1.0, -1, 0}};
  for (const auto& c : cases) {
    samplesPerTick = c.samplesPerTick;
    EffectSettings p = plain();
    p.fxMix = 100;
    p.fxFilterMix = 100;
    p.fxFilterType = 1;
    p.fxFrequency = 0;
    p.fxResonance = 40;
    p.fxSweepRange = 150;
    p.fxPeriod = c.period;
    start(p);
    bool outside = false;
    for (int n = 0; n < 200; ++n) {
      unit->processSample(5000.0, 1.0);
      if (fx.rowSweepPos >= 101.0 || fx.rowSweepPos < 0.0) {
        outside = true;
        // The position itself may leave the table, but the coefficients have to come from the
        // nearest valid row.
        EXPECT_EQ(fx.resA, resonatorTables().gain[c.row][40]);
        EXPECT_EQ(fx.resB1, resonatorTables().feedback1[c.row][40]);
      }
    }
    EXPECT_TRUE(outside) << c.period;
  }
}

// With no samples per tick, a sweep step divides by zero and positions may stop being finite
// numbers. The indices have to stay in bounds on every sample regardless. The second pass covers
// the other filter and the echo pan.
TEST_F(EffectsUnitTest, ZeroTickLengthKeepsEveryIndexInside) {
  samplesPerTick = 0.0;
  EffectSettings p = plain();
  p.fxMix = 50;
  p.fxSpread = 50;
  p.fxDelay = 7;
  p.fxDepth = 50;
  p.fxPeriod = 4;
  p.fxPanSweep = 1;
  p.fxFilterMix = 100;
  p.fxFilterType = 1;
  p.fxSweepRange = 50;
  p.fxFeedback = 50;
  start(p, 100, 30);
  for (int n = 0; n < 1000; ++n) {
    unit->processSample(static_cast<double>(n * 31 % 20000), 1.0);
    expectIndicesInside();
  }
  p.fxFilterType = 0;
  p.fxPanSweep = 0;
  p.fxEchoPan = 1;
  start(p);
  for (int n = 0; n < 1000; ++n) {
    unit->processSample(static_cast<double>(n * 31 % 20000), 1.0);
    expectIndicesInside();
  }
}

TEST_F(EffectsUnitTest, SmoothingAmountOutOfRangeCannotOvershoot) {
  for (const int16_t amount : {int16_t{-1}, int16_t{-32768}, int16_t{101}, int16_t{32767}}) {
    unit->setOutputStage(100, amount);
    // A step of at least 1 lets the smoother keep moving toward its target, and the upper bound
    // holds for amounts far outside 0 to 100.
    EXPECT_GE(fx.smoother0.maxStep, 1) << amount;
    EXPECT_LE(fx.smoother0.maxStep, 16384) << amount;
    EXPECT_EQ(fx.smoother1.maxStep, fx.smoother0.maxStep);
  }
}

// The block path runs a loop compiled for the configuration; it must give
// the frames and the end state of one processSample call per sample.
TEST_F(EffectsUnitTest, BlocksMatchSampleBySampleInEveryConfiguration) {
  auto single = std::make_unique<EffectsUnit>();
  EffectsUnitInspector one(*single);
  int16_t in[700];
  for (int i = 0; i < 700; ++i) {
    // Every third sample jumps across the 16-bit range, and the others follow a ramp from -12000
    // to 14700.
    in[i] = static_cast<int16_t>(i % 3 == 0 ? (i * 7919) % 65536 - 32768 : (i % 90) * 300 - 12000);
  }
  for (int chorus = 0; chorus < 2; ++chorus) {
    for (int filter = 0; filter < 3; ++filter) {
      for (int pan = 0; pan < 3; ++pan) {
        EffectSettings p = plain();
        p.fxMix = 50;
        // Delays of 44, 88 and 132 samples are all shorter than the first block of 300, so a block
        // reads back echo that it wrote itself.
        p.fxDelay = static_cast<int16_t>(1 + filter);  // echo reads back within a block
        p.fxFeedback = static_cast<int16_t>((chorus + filter + pan) % 2 * 40);
        p.fxSpread = 60;
        p.fxPeriod = 2;
        p.fxDepth = static_cast<int16_t>(chorus * 80);
        p.fxFilterMix = static_cast<int16_t>(filter == 0 ? 0 : 70);
        p.fxFilterType = static_cast<int16_t>(filter == 2);
        p.fxFrequency = 40;
        p.fxResonance = 60;
        p.fxSweepRange = static_cast<int16_t>(pan == 1 ? 0 : 30);
        p.fxNotch = static_cast<int16_t>(pan == 2);
        p.fxInvert = static_cast<int16_t>(chorus == 1 && pan == 0);
        p.fxPanSweep = static_cast<int16_t>(pan == 1);
        p.fxEchoPan = static_cast<int16_t>(pan == 2);
        // Both units go through all 18 configurations without being rebuilt, so state carried from
        // one to the next has to match too.
        for (EffectsUnit* u : {unit.get(), single.get()}) {
          u->configure(p, samplesPerTick);
          u->setOutputStage(120, static_cast<int16_t>(pan == 0 ? 0 : 40));
          // Near the ends of the ring and the line, so that every index wraps in the run.
          EffectsUnitInspector i(*u);
          // Equal read and write indices keep the delay at one full ring. They have to be placed
          // after configure, which resets them.
          i.echoReadIndex = i.echoWriteIndex = i.echoRing - 10;
          i.chorusWriteIndex = kEffectLineSize - 100;
        }
        uint32_t block[700];
        unit->processBlock(in, 300, 1.0, block);
        // The second call continues from the state the first one left and changes the step level
        // at sample 300, as the single-sample loop does.
        unit->processBlock(in + 300, 400, 1.5, block + 300);
        for (int i = 0; i < 700; ++i) {
          ASSERT_EQ(block[i], single->processSample(in[i], i < 300 ? 1.0 : 1.5))
              << chorus << filter << pan << " sample " << i;
        }
        // Equal frames do not prove equal state, for instance in a stage whose effect was rounded
        // away, so the end states are compared as well.
        EXPECT_EQ(fx.smoother0.state, one.smoother0.state);
        EXPECT_EQ(fx.smoother1.state, one.smoother1.state);
        EXPECT_EQ(fx.resY1, one.resY1);
        EXPECT_EQ(fx.svfBand, one.svfBand);
        EXPECT_EQ(fx.svfSweepPos, one.svfSweepPos);
        EXPECT_EQ(fx.rowSweepPos, one.rowSweepPos);
        EXPECT_EQ(fx.chorusReadPos, one.chorusReadPos);
        EXPECT_EQ(fx.chorusRate, one.chorusRate);
        EXPECT_EQ(fx.panPos, one.panPos);
        EXPECT_EQ(fx.wetGain0, one.wetGain0);
        EXPECT_EQ(fx.echoWriteIndex, one.echoWriteIndex);
      }
    }
  }
}

// configure leaves the echo line as it is wherever a render writes before it
// reads; a chain of renders must give what it gives with the whole line zeroed
// before each one. Long delays that wrap, short ones, none, and bypassed renders.
TEST_F(EffectsUnitTest, ChainWithoutFullClearsMatchesOneWithThem) {
  struct Step {
    int16_t bypass, delay, feedback, depth;
    int32_t samples;
  };
  // Delay 3000 makes a ring of 132000 samples, which 250000 samples wrap. The later short renders
  // leave most of the older samples in the line, and delay 0 then opens the full line over them.
  const Step chain[] = {
      {0, 3000, 50, 0, 250000}, {1, 0, 0, 0, 1000},      {0, 10, 0, 0, 5000},
      {0, 0, 30, 0, 3000},      {0, 4000, 0, 0, 190000}, {0, 2, 0, 60, 1000},
      {0, 0, 0, 0, 200000},     {0, 5, 70, 0, 100},      {0, 4400, 0, 0, 1000},
  };
  auto reference = std::make_unique<EffectsUnit>();
  EffectsUnitInspector zeroed(*reference);
  std::vector<int16_t> in(250000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>((i * 7919 + i / 1000 * 31) % 40000 - 20000);
  }
  std::vector<uint32_t> got(in.size()), want(in.size());
  int step = 0;
  for (const Step& s : chain) {
    EffectSettings p = plain();
    p.fxBypass = s.bypass;
    p.fxMix = 60;
    p.fxDelay = s.delay;
    p.fxFeedback = s.feedback;
    p.fxDepth = s.depth;
    p.fxPeriod = 3;
    for (EffectsUnit* u : {unit.get(), reference.get()}) {
      u->configure(p, samplesPerTick);
      u->setOutputStage(100, 0);
    }
    // This has to follow configure and precede the first block. Any stale slot that the tested
    // unit reads before writing it then differs from the zero read here.
    std::fill(zeroed.echoLine.begin(), zeroed.echoLine.end(), 0.0);
    for (int32_t at = 0; at < s.samples; at += 4096) {
      const int32_t n = std::min(4096, s.samples - at);
      unit->processBlock(in.data() + at, n, 1.0, got.data() + at);
      reference->processBlock(in.data() + at, n, 1.0, want.data() + at);
    }
    for (int32_t i = 0; i < s.samples; ++i) {
      ASSERT_EQ(got[i], want[i]) << "step " << step << " sample " << i;
    }
    ++step;
  }
  // The chorus line is cleared in neither unit, so after the same renders both have to hold the
  // same samples.
  EXPECT_TRUE(std::equal(fx.chorusLine.begin(), fx.chorusLine.end(), zeroed.chorusLine.begin()));
}

// The lines belong to the unit and start zero however the unit's own memory was
// obtained: a unit built over stale bytes renders what a fresh one renders, chorus
// and echo included, which read slots before they write them.
TEST(EffectsUnitLines, StartZeroWhereverTheUnitIsBuilt) {
  EffectSettings p = plain();
  p.fxMix = 70;
  p.fxSpread = 30;
  p.fxDelay = 20;
  p.fxFeedback = 40;
  p.fxDepth = 90;
  p.fxPeriod = 7;
  // An array of unsigned char from new is aligned for any type without extended alignment, so the
  // unit can be built inside it.
  const auto storage = std::make_unique<unsigned char[]>(sizeof(EffectsUnit));
  std::memset(storage.get(), 0x7F, sizeof(EffectsUnit));  // doubles of about 1.4e306
  // There are no parentheses after the type, so a member without an initialiser would keep the
  // 0x7F bytes instead of being zeroed first.
  EffectsUnit* const stale = new (storage.get()) EffectsUnit;
  const auto fresh = std::make_unique<EffectsUnit>();
  std::vector<int16_t> in(20000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>((i * 7919) % 30000 - 15000);
  }
  std::vector<uint32_t> got(in.size()), want(in.size());
  for (EffectsUnit* u : {stale, fresh.get()}) {
    ASSERT_TRUE(u->allocated());
    u->configure(p, samplesPerTick);
    u->setOutputStage(100, 0);
  }
  stale->processBlock(in.data(), static_cast<int32_t>(in.size()), 1.0, got.data());
  fresh->processBlock(in.data(), static_cast<int32_t>(in.size()), 1.0, want.data());
  // Placement new needs an explicit destructor call, since the owning pointer frees just the
  // bytes. It has to happen before storage goes out of scope.
  stale->~EffectsUnit();
  EXPECT_EQ(got, want);
}

// A renewed unit is a new one: its lines hold zeros wherever the renders wrote
// (a chorus line that wrapped, an echo whose delay grew), and a render after it
// is a new unit's render, also with settings the render before never used.
TEST(EffectsUnitLines, ARenewedUnitIsANewOne) {
  EffectSettings first = plain();
  first.fxMix = 70;
  first.fxSpread = 30;
  first.fxDelay = 2000;
  first.fxFeedback = 60;
  first.fxDepth = 90;
  first.fxPeriod = 7;
  first.fxFrequency = 40;
  first.fxResonance = 70;
  EffectSettings second = first;
  second.fxDelay = 9000;  // a longer ring than the first render's
  second.fxDepth = 40;
  second.fxFilterType = 1;
  // With 5000 samples more than the line has slots, the chorus write index wraps and every slot of
  // the chorus line is used before the renewal.
  std::vector<int16_t> in(kEffectLineSize + 5000);  // past the chorus line's end
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<int16_t>((i * 7919) % 30000 - 15000);
  }
  const auto used = std::make_unique<EffectsUnit>();
  std::vector<uint32_t> got(in.size()), want(in.size());
  used->configure(first, samplesPerTick);
  used->setOutputStage(140, 20);
  used->processBlock(in.data(), static_cast<int32_t>(in.size()), 0.8, got.data());
  used->renew();
  // Built after renew, so its spans take the address and size the lines have now.
  const EffectsUnitInspector renewed(*used);
  EXPECT_TRUE(renewed.bypassed);
  EXPECT_TRUE(std::all_of(renewed.echoLine.begin(), renewed.echoLine.end(),
                          [](double v) { return v == 0.0; }));
  EXPECT_TRUE(std::all_of(renewed.chorusLine.begin(), renewed.chorusLine.end(),
                          [](double v) { return v == 0.0; }));
  const auto fresh = std::make_unique<EffectsUnit>();
  // The gain and smoothing also differ from the first render's, so a leftover of the old output
  // stage would show in the frames.
  for (EffectsUnit* u : {used.get(), fresh.get()}) {
    u->configure(second, samplesPerTick);
    u->setOutputStage(90, 0);
  }
  used->processBlock(in.data(), static_cast<int32_t>(in.size()), 1.0, got.data());
  fresh->processBlock(in.data(), static_cast<int32_t>(in.size()), 1.0, want.data());
  EXPECT_EQ(got, want);
}

// Every combination of the stages' settings, one fresh unit each, over blocks of
// mixed sizes and step levels: a hash of each filter kind and pan mode's 64 renders
// (chorus, sweep, notch, inversion, feedback and smoothing on or off). A hash that
// moves means the unit's output moved; the failure prints the new ones.
TEST(EffectsUnitGolden, EveryCombinationOfStagesRendersAsRecorded) {
  std::vector<int16_t> in(4000);
  uint32_t r = 12345;
  for (int16_t& s : in) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform. The
    // high 16 bits become the sample, and about one in five is divided by 9 to mix quiet samples
    // among loud ones.
    r = r * 1664525u + 1013904223u;
    s = static_cast<int16_t>(r >> 16);
    if ((r >> 8) % 5 == 0) {
      s = static_cast<int16_t>(s / 9);
    }
  }
  // Eight sizes and three levels share no common factor, so the 24 blocks of a render pair each
  // size with each level once. Two rounds take 2708 samples, and the last block of the third is
  // cut from 511 to 449.
  const int32_t blocks[] = {1, 17, 200, 256, 300, 5, 64, 511};
  const double levels[] = {1.0, 0.8, 1.3};
  // Rows follow the filter loop and columns the pan loop. The match is bit for bit, so a change in
  // floating-point rounding that reaches a sample also moves a hash.
  const uint64_t recorded[3][3] = {
      {0x372f6c09dad70eddull, 0x6f07b4a8dc1d8db5ull, 0x559dddc26686cd15ull},
      {0x5fd06f2ffa2a28bbull, 0x1e95fb13df3ec7d8ull, 0x366345b93172681aull},
      {0x444a0b33f4123241ull, 0x1e5f0be4ed8ba676ull, 0xeddf131031ab85ebull}};
  for (int filter = 0; filter < 3; ++filter) {  // off, state-variable, resonator
    for (int pan = 0; pan < 3; ++pan) {         // fixed, pan sweep, echo pan
      uint64_t h = 14695981039346656037ull;     // FNV-1a over the frames' bytes, low first
      // Each bit is one switch: 1 chorus depth, 2 filter sweep, 4 notch, 8 inversion, 16 feedback
      // and 32 smoothing. The hash runs on through all 64 renders, so their order is part of the
      // recorded value.
      for (int bits = 0; bits < 64; ++bits) {
        EffectSettings p = plain();
        p.fxMix = 55;
        p.fxSpread = 60;
        p.fxDelay = 3;
        p.fxFeedback = static_cast<int16_t>((bits & 16) != 0 ? 45 : 0);
        p.fxDepth = static_cast<int16_t>((bits & 1) != 0 ? 70 : 0);
        p.fxPeriod = 3;
        p.fxFilterMix = static_cast<int16_t>(filter != 0 ? 65 : 0);
        p.fxFilterType = static_cast<int16_t>(filter == 2);
        p.fxFrequency = 35;
        p.fxResonance = 70;
        p.fxSweepRange = static_cast<int16_t>((bits & 2) != 0 ? 40 : 0);
        p.fxNotch = static_cast<int16_t>((bits & 4) != 0);
        p.fxInvert = static_cast<int16_t>((bits & 8) != 0);
        p.fxPanSweep = static_cast<int16_t>(pan == 1);
        p.fxEchoPan = static_cast<int16_t>(pan == 2);
        // A unit per combination keeps filter memory, chorus samples and smoother states of one
        // render out of the next.
        const auto unit = std::make_unique<EffectsUnit>();
        unit->configure(p, 44.1);
        unit->setOutputStage(110, static_cast<int16_t>((bits & 32) != 0 ? 35 : 0));
        std::vector<uint32_t> frames(in.size());
        const auto total = static_cast<int32_t>(in.size());
        for (int32_t at = 0, k = 0; at < total; ++k) {
          const int32_t n = std::min(blocks[k % 8], total - at);
          unit->processBlock(in.data() + at, n, levels[k % 3], frames.data() + at);
          at += n;
        }
        for (const uint32_t f : frames) {
          for (int b = 0; b < 4; ++b) {
            // Bytes are taken by shifting, not from memory, so the hash does not depend on the
            // machine's byte order.
            h ^= (f >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
          }
        }
      }
      EXPECT_EQ(h, recorded[filter][pan])
          << "filter " << filter << ", pan " << pan << ": 0x" << std::hex << h << "ull";
    }
  }
}
