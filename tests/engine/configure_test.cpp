/*
 * Checks what configuring an engine with a preset sets up: mix levels, links between oscillators,
 * modulation sources, pitches, pass length, filter and envelopes. Each test edits a plain or
 * sequence preset, hands it to configure, and compares the returned DerivedSettings and the
 * engine's private state, which EngineInspector exposes. Where a setting is not usable as written,
 * the value in force comes back in DerivedSettings and the preset itself stays as it was. Several
 * tests configure the same engine more than once, because what survives from the earlier setup is
 * part of the behaviour.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "sources/harmonic_oscillator.h"
#include "sources/noise_oscillator.h"
#include "sources/wave_oscillator.h"

namespace kv::test {
namespace {

TEST_F(EngineTest, ConstructionLeavesAnIdleEngineThatRendersSilence) {
  EXPECT_EQ(inspect().modulator(), inspect().nullModulator());
  EXPECT_EQ(engine->passLength(), 0u);
  EXPECT_EQ(inspect().position(), 0u);
  for (int i = 0; i < kOscillatorSlots; ++i) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(inspect().slot(i)));
    EXPECT_EQ(inspect().oscillator(i), nullptr);
  }
  // A nonzero sample is planted first, so the zero read after render proves that silence was
  // delivered and not just that the buffer started out empty.
  inspect().outputBuffer()[0] = 123;
  EXPECT_EQ(engine->render(200), 0u);
  EXPECT_EQ(engine->output()[0], 0);
}

TEST_F(EngineTest, ConfigureReturnsTheBarCountAndLeavesTheLoadError) {
  const Preset p = sequencePreset({0, 20});
  // Set to a nonzero value beforehand, since with zero a reset by configure could not be told from
  // leaving the error alone.
  lastLoadError = 2;
  EXPECT_EQ(engine->configure(p, samplesPerTick).barCount, 2);
  EXPECT_EQ(lastLoadError, 2);
}

TEST_F(EngineTest, ThreeEqualWeightsShareTheHeadroom) {
  Preset p = plainPreset();
  for (int i = 0; i < 3; ++i) {
    p.generators[i].off = 0;
    p.generators[i].mixLevel = 255;
  }
  engine->configure(p, samplesPerTick);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(inspect().oscillator(i), nullptr);
    // The whole mix shares 45056, the level a lone oscillator gets. Each weight takes 255 / 765 of
    // it: 45056 / 3 = 15018.67, cut to 15018, so the three together reach 45054 and stay within
    // the headroom.
    EXPECT_EQ(inspect().oscillator(i)->level, 15018);
  }
}

TEST_F(EngineTest, LinkedOscillatorModulatesAtFullGainOutsideTheMix) {
  Preset p = plainPreset();
  p.generators[1].off = 0;
  // A link depth on one oscillator makes the next one its modulator, here oscillator 1 modulating
  // oscillator 0. The plan holds the depth times 12, so 5 becomes 60.
  p.generators[0].linkDepth = 5;
  engine->configure(p, samplesPerTick);
  // A modulator is not heard, so it takes no share of the headroom. Counted in the mix, each of
  // the two would get only 22528.
  EXPECT_EQ(inspect().oscillator(1)->level, 65535);
  EXPECT_EQ(inspect().oscillator(0)->level, 45056);  // alone in the weight sum
  const VoicePlan& plan = inspect().plan();
  ASSERT_EQ(plan.active, 2);
  EXPECT_EQ(plan.slots[0].fm, inspect().oscillator(1));
  EXPECT_EQ(plan.slots[0].fmDepth, 60);
  EXPECT_EQ(plan.slots[0].mode, SlotMode::fmHeard);
  EXPECT_EQ(plan.slots[1].fm, nullptr);
  EXPECT_EQ(plan.slots[1].mode, SlotMode::steadyModulator);
}

TEST_F(EngineTest, LinkDepthOfAnOffOscillatorIsNotInForce) {
  Preset p = plainPreset();
  p.generators[0].off = 1;
  p.generators[0].linkDepth = 5;
  p.generators[1].off = 0;
  p.generators[2].off = 0;
  const DerivedSettings derived = engine->configure(p, samplesPerTick);
  // The depth in force is reported as 0 while the preset keeps its 5. With the link gone,
  // oscillator 1 is an ordinary heard oscillator and is weighed against oscillator 2 instead of
  // running at full gain.
  EXPECT_EQ(derived.linkDepth[0], 0);
  EXPECT_EQ(p.generators[0].linkDepth, 5);
  EXPECT_EQ(inspect().oscillator(0), nullptr);
  EXPECT_EQ(inspect().oscillator(1)->level, 22528);  // 255 / 510 of the headroom
  EXPECT_EQ(inspect().oscillator(2)->level, 22528);
}

TEST_F(EngineTest, LinkToAnOffOscillatorStaysButModulatesNothing) {
  Preset p = plainPreset();
  p.generators[0].linkDepth = 5;
  // The opposite case to an off carrier: here the carrier is on, so its depth stays in force, and
  // only the plan drops the link because there is no oscillator to read from.
  EXPECT_EQ(engine->configure(p, samplesPerTick).linkDepth[0], 5);
  EXPECT_EQ(inspect().oscillator(1), nullptr);
  ASSERT_EQ(inspect().plan().active, 1);
  EXPECT_EQ(inspect().plan().slots[0].fm, nullptr);
  EXPECT_EQ(inspect().oscillator(0)->level, 45056);
}

TEST_F(EngineTest, ZeroWeightSumGivesSilentOscillators) {
  Preset p = plainPreset();
  // The only active oscillator has weight 0, so the weight sum is 0 too. Its share would be 0 / 0,
  // and the level has to come out as 0 without that division.
  p.generators[0].mixLevel = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().oscillator(0)->level, 0);
}

TEST_F(EngineTest, ModulationSourcesAndDepths) {
  Preset p = plainPreset();
  p.generators[0].lfoDepth = 100;
  p.generators[0].envDepth = -3;
  p.envelopes[1].off = 1;
  p.generators[3].off = 1;
  engine->configure(p, samplesPerTick);
  // Modulator off: the null modulator stands in; its zeros are read.
  const SlotPlan& slot = inspect().plan().slots[0];
  EXPECT_EQ(inspect().modulator(), inspect().nullModulator());
  EXPECT_EQ(inspect().plan().modulator, ModulatorRun::silent);
  // Whether a slot reads the modulator follows from its depth, not from the modulator being on.
  // Depths are scaled by 12 here as well: 100 gives 1200, and -3 gives -36 with its sign kept.
  EXPECT_TRUE(slot.lfo);
  EXPECT_EQ(slot.lfoDepth, 1200);
  // Pitch envelope off: the amplitude envelope drives the pitch.
  EXPECT_TRUE(slot.env);
  EXPECT_EQ(slot.envCurve, Curve::amplitude);
  EXPECT_EQ(slot.envDepth, -36);
  EXPECT_EQ(slot.mode, SlotMode::sweptAlone);

  // The slot reference taken above stays valid, because configure rewrites the plan in place.
  // Shape 3 selects the random modulator, and other shapes the wave one.
  p.generators[3].off = 0;
  p.generators[3].shape = 3;
  p.envelopes[1].off = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().modulator(), &inspect().voice().randomLfo);
  EXPECT_EQ(inspect().plan().modulator, ModulatorRun::random);
  EXPECT_EQ(slot.envCurve, Curve::pitch);

  p.generators[3].shape = 2;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().modulator(), &inspect().voice().waveLfo);
  EXPECT_EQ(inspect().plan().modulator, ModulatorRun::wave);
  // This was the last reader of the modulator, as the voice filter is off too. The modulator stays
  // selected, but the plan no longer spends a run on it.
  p.generators[0].lfoDepth = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().plan().modulator, ModulatorRun::idle) << "read by nothing";
}

TEST_F(EngineTest, OscillatorObjectsAreReplacedOnlyWhenTheKindChanges) {
  Preset p = plainPreset();
  p.generators[0].glide = 4;
  engine->configure(p, samplesPerTick);
  auto* wave = std::get_if<WaveOscillator>(&inspect().slot(0));
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(inspect().oscillator(0), wave);
  // An arbitrary value that no configure would arrive at, so that finding it again, one glide step
  // on, proves the object was kept.
  wave->glideAccumulator = 123456789u;

  // Glide already on: the accumulator carries over; the start's retune to
  // the key pitch (3600) glides it one step with T = 100.
  const uint32_t carried = 123456789u + 3600u * 65536u / 100u - 123456789u / 100u;
  p.generators[0].shape = 7;  // any other shape is still a wave oscillator
  engine->configure(p, samplesPerTick);
  // In numbers: 123456789 + 2359296 - 1234567 = 124581518. A rebuilt oscillator would have started
  // from its configured pitch instead.
  EXPECT_EQ(wave->glideAccumulator, carried);

  // Switched off and on again: the object and its state stay.
  p.generators[0].off = 1;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().oscillator(0), nullptr);
  // The slot owns the object and the oscillator pointer only tells whether it is in use. Switching
  // off clears the pointer and leaves the slot alone, which is why the wave pointer is still good
  // below.
  ASSERT_TRUE(std::holds_alternative<WaveOscillator>(inspect().slot(0)));
  p.generators[0].off = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(wave->glideAccumulator, carried + 3600u * 65536u / 100u - carried / 100u);

  // Storing another kind in the slot destroys the wave oscillator, so the wave pointer must not be
  // used from here until it is fetched again.
  p.generators[0].shape = 3;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(std::holds_alternative<NoiseOscillator>(inspect().slot(0)));

  p.generators[0].shape = 4;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(std::holds_alternative<HarmonicOscillator>(inspect().slot(0)));

  // Back to a wave oscillator: a new object, so the glide starts afresh at
  // the configured pitch (3600 + 4800) before its step towards 3600.
  p.generators[0].shape = 1;
  engine->configure(p, samplesPerTick);
  wave = std::get_if<WaveOscillator>(&inspect().slot(0));
  ASSERT_NE(wave, nullptr);
  const uint32_t fresh = 8400u << 16;
  // One step covers a hundredth of the distance: (3600 - 8400) / 100 = -48, which puts the
  // accumulator at 8352 << 16.
  EXPECT_EQ(wave->glideAccumulator, fresh + 3600u * 65536u / 100u - fresh / 100u);
}

TEST_F(EngineTest, SilentHarmonicLevelsPutTheFirstInForce) {
  Preset p = plainPreset();
  p.generators[0].shape = 4;
  p.generators[1].off = 0;
  p.generators[1].shape = 4;
  // One nonzero level is enough to leave the first harmonic as written. Oscillator 0 has none, so
  // 1 is put in force for it, in the derived settings only.
  p.generators[1].harmonicLevels[0] = 7;
  p.generators[2].harmonicLevels[0] = -3;  // off
  const DerivedSettings derived = engine->configure(p, samplesPerTick);
  EXPECT_EQ(derived.firstHarmonic[0], 1);
  EXPECT_EQ(derived.firstHarmonic[1], 7);
  // An oscillator that is off is reported unchanged, even with a negative level.
  EXPECT_EQ(derived.firstHarmonic[2], -3);
  EXPECT_EQ(p.generators[0].harmonicLevels[0], 0);
}

TEST_F(EngineTest, PitchOffsetFollowsKeyUnlessTheOscillatorFollowsTheSequence) {
  Preset p = plainPreset();
  p.key = 30;
  p.generators[0].tune = 7;
  p.generators[1].off = 0;
  p.generators[1].tune = 4;
  engine->configure(p, samplesPerTick);
  // basePitch of the wave oscillator, then -4 for oscillator 2 at the start.
  EXPECT_EQ(inspect().configuredPitch(0), 30 * 100 + 2400 + 7);
  EXPECT_EQ(inspect().configuredPitch(1), 30 * 100 + 2400 + 4);
  EXPECT_EQ(inspect().oscillator(1)->basePitch, 30 * 100 + 2400);

  Preset s = sequencePreset({0});
  // A following oscillator gets its pitch from the sequence steps, so key and base pitch drop out
  // of the offset and only the tune of 7 is left.
  s.followSequence[0] = 1;
  s.generators[0].tune = 7;
  engine->configure(s, samplesPerTick);
  EXPECT_EQ(inspect().configuredPitch(0), 7);
  EXPECT_EQ(inspect().voice().pitchBase[0], 7);
}

TEST_F(EngineTest, PassLengthFromBarsOrTheAmplitudeEnvelope) {
  Preset seq = sequencePreset({0, 20});
  engine->configure(seq, samplesPerTick);
  // Step 20 falls in the second bar. At tempo 120 a bar lasts 88200 samples, so two make 176400,
  // and doubleLength doubles that.
  EXPECT_EQ(engine->passLength(), 176400u);
  seq.doubleLength = 1;
  engine->configure(seq, samplesPerTick);
  EXPECT_EQ(engine->passLength(), 352800u);

  // A sequence that is on but has no notes still counts as one bar, so the pass never gets a
  // length of zero, although the sequence itself is inactive.
  Preset empty = sequencePreset({});
  EXPECT_EQ(engine->configure(empty, samplesPerTick).barCount, 1);
  EXPECT_EQ(inspect().sequenceActive(), 0);
  EXPECT_EQ(engine->passLength(), 88200u);

  Preset note = plainPreset();
  // Without a sequence there are no bars, and the length comes from the amplitude envelope.
  EXPECT_EQ(engine->configure(note, samplesPerTick).barCount, 0);
  EXPECT_EQ(engine->passLength(), 17648u);  // default amplitude envelope
  note.doubleLength = 1;
  engine->configure(note, samplesPerTick);
  EXPECT_EQ(engine->passLength(), 35296u);
  EXPECT_EQ(engine->halfRate(), 1);
}

TEST_F(EngineTest, StartLeavesThePassFinishedAndNothingToPlay) {
  Preset p = sequencePreset({0});
  engine->configure(p, samplesPerTick);
  // Position at the end with no passes left is the resting state: a configured engine has nothing
  // to render until it is told to play.
  EXPECT_EQ(inspect().position(), engine->passLength());
  EXPECT_EQ(engine->passesLeft(), 0u);
  EXPECT_FALSE(inspect().releasePass());
  EXPECT_EQ(engine->stepLevel(), 1.0);
  EXPECT_EQ(inspect().noteIndex(), 0);
}

TEST_F(EngineTest, FilterModes) {
  Preset p = plainPreset();
  p.filterMode = kFilterModeOff;
  // A leftover filter state that shows whether configure touched the filter. It survives while the
  // filter is off and is cleared once a filter mode is set.
  inspect().voice().filter.low = 0.5;
  engine->configure(p, samplesPerTick);
  EXPECT_FALSE(inspect().plan().voiceFilter);
  EXPECT_FALSE(inspect().plan().postSmoother);
  EXPECT_TRUE(inspect().plan().amplified) << "nothing between the lone slot and the amplitude";
  EXPECT_EQ(inspect().voice().filter.low, 0.5);  // not configured, not cleared

  p.filterMode = 8788;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(inspect().plan().voiceFilter);
  EXPECT_FALSE(inspect().plan().postSmoother);
  EXPECT_FALSE(inspect().plan().amplified);
  EXPECT_EQ(inspect().voice().filter.low, 0.0);

  // The same kind of marker for the smoother, which must start from zero or old samples would leak
  // into the new sound.
  inspect().voice().postSmoother2 = 99;
  p.filterMode = kFilterModeSmoothed;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(inspect().plan().postSmoother);
  EXPECT_EQ(inspect().voice().postSmoother2, 0);
}

// The flag mutes the LFO only if the envelope has a depth to take over with. With depth 0 the LFO
// keeps the cutoff despite the flag, and without the flag both act together.
TEST_F(EngineTest, EnvelopeOverridesTheLfoOnTheCutoffOnlyWithAnEnvelopeDepth) {
  struct Case {
    int16_t envDepth, lfoDepth, overrides;
    bool envOn, lfoOn;
  };
  const Case cases[] = {
      {64, 10, 1, true, false},
      {0, 10, 1, false, true},
      {64, 10, 0, true, true},
      {64, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    Preset p = plainPreset();
    p.filterMode = 8788;
    p.filter.envDepth = c.envDepth;
    p.filter.lfoDepth = c.lfoDepth;
    p.filter.envOverridesLfo = c.overrides;
    engine->configure(p, samplesPerTick);
    EXPECT_EQ(inspect().plan().cutoffEnv, c.envOn) << c.envDepth << " " << c.lfoDepth;
    EXPECT_EQ(inspect().plan().cutoffLfo, c.lfoOn) << c.envDepth << " " << c.lfoDepth;
  }
}

TEST_F(EngineTest, EnvelopesThatAreOffLeaveTheirCurvesToTheAmplitudeEnvelope) {
  Preset p = plainPreset();
  p.generators[0].envDepth = 10;
  p.filterMode = 8788;
  p.filter.envDepth = 20;
  p.envelopes[1].off = 1;
  p.envelopes[2].off = 1;
  engine->configure(p, samplesPerTick);
  // Held by reference, so the checks after the second configure read the new plan.
  const VoicePlan& plan = inspect().plan();
  EXPECT_FALSE(plan.pitchEnvelope);
  EXPECT_FALSE(plan.filterEnvelope);
  EXPECT_EQ(plan.slots[0].envCurve, Curve::amplitude);
  EXPECT_EQ(plan.cutoffCurve, Curve::amplitude);
  p.envelopes[1].off = 0;
  p.envelopes[2].off = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(plan.pitchEnvelope);
  EXPECT_TRUE(plan.filterEnvelope);
  EXPECT_EQ(plan.slots[0].envCurve, Curve::pitch);
  EXPECT_EQ(plan.cutoffCurve, Curve::filter);
}

TEST_F(EngineTest, EnvelopeLevelBytesAndNegativeTimes) {
  Preset p = plainPreset();
  p.envelopes[0].times[0] = 0;
  p.envelopes[0].levels[0] = 0x1FF;  // low byte 255
  p.envelopes[0].times[1] = -5;      // no time rather than an endless one
  p.envelopes[0].levels[1] = 257;    // low byte 1: near silence that still counts
  p.envelopes[0].times[2] = 10;
  p.envelopes[0].levels[2] = 0;
  engine->configure(p, samplesPerTick);
  const Envelope& amp = inspect().voice().envelopes[0];
  // Only the low byte of a level counts: 0x1FF gives 255 * 256 = 65280. The low byte 1 stays 1
  // instead of becoming 256.
  EXPECT_EQ(amp.levels[0], 65280);
  EXPECT_EQ(amp.levels[1], 1);
  EXPECT_EQ(amp.durations[1], 0u);
  // 10 ticks of 44.1 samples each.
  EXPECT_EQ(amp.durations[2], 441u);
  // The envelope ends at the zero level in entry 2. Entry 1, at level 1, does not end it early.
  EXPECT_EQ(amp.endIndex, 2);
}

}  // namespace
}  // namespace kv::test
