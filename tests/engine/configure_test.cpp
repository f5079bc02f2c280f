#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "sources/harmonic_oscillator.h"
#include "sources/noise_oscillator.h"
#include "sources/wave_oscillator.h"

namespace kv::test {
namespace {

TEST_F(EngineTest, ConstructionLeavesAnIdleEngineThatRendersSilence) {
  EXPECT_EQ(engine->modulator, &engine->nullModulator);
  EXPECT_EQ(engine->passLength, 0u);
  EXPECT_EQ(engine->position, 0u);
  for (int i = 0; i < kOscillatorSlots; ++i) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(engine->slots[i]));
    EXPECT_EQ(engine->oscillators[i], nullptr);
  }
  engine->outputBuffer[0] = 123;
  EXPECT_EQ(engine->render(200), 0u);
  EXPECT_EQ(engine->outputBuffer[0], 0);
}

TEST_F(EngineTest, ConfigureReturnsTheBarCountAndLeavesTheLoadError) {
  const Preset p = sequencePreset({0, 20});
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
    ASSERT_NE(engine->oscillators[i], nullptr);
    EXPECT_EQ(engine->oscillators[i]->level, 15018);
  }
}

TEST_F(EngineTest, LinkedOscillatorModulatesAtFullGainOutsideTheMix) {
  Preset p = plainPreset();
  p.generators[1].off = 0;
  p.generators[0].linkDepth = 5;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->oscillators[1]->level, 65535);
  EXPECT_EQ(engine->oscillators[0]->level, 45056);  // alone in the weight sum
  EXPECT_EQ(engine->pitchFmSource[0], engine->oscillators[1]);
  EXPECT_EQ(engine->pitchFmDepth[0], 60);
  EXPECT_EQ(engine->pitchFmSource[1], nullptr);
  EXPECT_EQ(engine->pitchFmSource[2], nullptr);
}

TEST_F(EngineTest, LinkDepthOfAnOffOscillatorIsNotInForce) {
  Preset p = plainPreset();
  p.generators[0].off = 1;
  p.generators[0].linkDepth = 5;
  p.generators[1].off = 0;
  p.generators[2].off = 0;
  const DerivedSettings derived = engine->configure(p, samplesPerTick);
  EXPECT_EQ(derived.linkDepth[0], 0);
  EXPECT_EQ(p.generators[0].linkDepth, 5);
  EXPECT_EQ(engine->oscillators[0], nullptr);
  EXPECT_EQ(engine->oscillators[1]->level, 22528);  // 255 / 510 of the headroom
  EXPECT_EQ(engine->oscillators[2]->level, 22528);
}

TEST_F(EngineTest, LinkToAnOffOscillatorStaysButModulatesNothing) {
  Preset p = plainPreset();
  p.generators[0].linkDepth = 5;
  EXPECT_EQ(engine->configure(p, samplesPerTick).linkDepth[0], 5);
  EXPECT_EQ(engine->oscillators[1], nullptr);
  EXPECT_EQ(engine->pitchFmSource[0], nullptr);
  EXPECT_EQ(engine->oscillators[0]->level, 45056);
}

TEST_F(EngineTest, ZeroWeightSumGivesSilentOscillators) {
  Preset p = plainPreset();
  p.generators[0].mixLevel = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->oscillators[0]->level, 0);
}

TEST_F(EngineTest, ModulationSourcesAndDepths) {
  Preset p = plainPreset();
  p.generators[0].lfoDepth = 100;
  p.generators[0].envDepth = -3;
  p.envelopes[1].off = 1;
  p.generators[3].off = 1;
  engine->configure(p, samplesPerTick);
  // Modulator off: the null modulator stands in and adds nothing.
  EXPECT_EQ(engine->modulator, &engine->nullModulator);
  EXPECT_EQ(engine->pitchLfoSource[0], &engine->nullModulator);
  EXPECT_EQ(engine->pitchLfoDepth[0], 1200);
  // Pitch envelope off: the amplitude envelope drives the pitch.
  EXPECT_EQ(engine->pitchEnvSource[0], &engine->voice.envelopes[0]);
  EXPECT_EQ(engine->pitchEnvDepth[0], -36);

  p.generators[3].off = 0;
  p.generators[3].shape = 3;
  p.envelopes[1].off = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->modulator, &engine->voice.randomLfo);
  EXPECT_EQ(engine->pitchLfoSource[0], &engine->voice.randomLfo);
  EXPECT_EQ(engine->pitchEnvSource[0], &engine->voice.envelopes[1]);

  p.generators[3].shape = 2;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->modulator, &engine->voice.waveLfo);
}

TEST_F(EngineTest, OscillatorObjectsAreReplacedOnlyWhenTheKindChanges) {
  Preset p = plainPreset();
  p.generators[0].glide = 4;
  engine->configure(p, samplesPerTick);
  auto* wave = std::get_if<WaveOscillator>(&engine->slots[0]);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(engine->oscillators[0], wave);
  wave->glideAccumulator = 123456789u;

  // Glide already on: the accumulator carries over; the start's retune to
  // the key pitch (3600) glides it one step with T = 100.
  const uint32_t carried = 123456789u + 3600u * 65536u / 100u - 123456789u / 100u;
  p.generators[0].shape = 7;  // any other shape is still a wave oscillator
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(wave->glideAccumulator, carried);

  // Switched off and on again: the object and its state stay.
  p.generators[0].off = 1;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->oscillators[0], nullptr);
  ASSERT_TRUE(std::holds_alternative<WaveOscillator>(engine->slots[0]));
  p.generators[0].off = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(wave->glideAccumulator, carried + 3600u * 65536u / 100u - carried / 100u);

  p.generators[0].shape = 3;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(std::holds_alternative<NoiseOscillator>(engine->slots[0]));

  p.generators[0].shape = 4;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(std::holds_alternative<HarmonicOscillator>(engine->slots[0]));

  // Back to a wave oscillator: a new object, so the glide starts afresh at
  // the configured pitch (3600 + 4800) before its step towards 3600.
  p.generators[0].shape = 1;
  engine->configure(p, samplesPerTick);
  wave = std::get_if<WaveOscillator>(&engine->slots[0]);
  ASSERT_NE(wave, nullptr);
  const uint32_t fresh = 8400u << 16;
  EXPECT_EQ(wave->glideAccumulator, fresh + 3600u * 65536u / 100u - fresh / 100u);
}

TEST_F(EngineTest, SilentHarmonicLevelsPutTheFirstInForce) {
  Preset p = plainPreset();
  p.generators[0].shape = 4;
  p.generators[1].off = 0;
  p.generators[1].shape = 4;
  p.generators[1].harmonicLevels[0] = 7;
  p.generators[2].harmonicLevels[0] = -3;  // off
  const DerivedSettings derived = engine->configure(p, samplesPerTick);
  EXPECT_EQ(derived.firstHarmonic[0], 1);
  EXPECT_EQ(derived.firstHarmonic[1], 7);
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
  EXPECT_EQ(engine->configuredPitch[0], 30 * 100 + 2400 + 7);
  EXPECT_EQ(engine->configuredPitch[1], 30 * 100 + 2400 + 4);
  EXPECT_EQ(engine->oscillators[1]->basePitch, 30 * 100 + 2400);

  Preset s = sequencePreset({0});
  s.followSequence[0] = 1;
  s.generators[0].tune = 7;
  engine->configure(s, samplesPerTick);
  EXPECT_EQ(engine->configuredPitch[0], 7);
  EXPECT_EQ(engine->voice.pitchBase[0], 7);
}

TEST_F(EngineTest, PassLengthFromBarsOrTheAmplitudeEnvelope) {
  Preset seq = sequencePreset({0, 20});
  engine->configure(seq, samplesPerTick);
  EXPECT_EQ(engine->passLength, 176400u);
  seq.doubleLength = 1;
  engine->configure(seq, samplesPerTick);
  EXPECT_EQ(engine->passLength, 352800u);

  Preset empty = sequencePreset({});
  EXPECT_EQ(engine->configure(empty, samplesPerTick).barCount, 1);
  EXPECT_EQ(engine->sequenceActive, 0);
  EXPECT_EQ(engine->passLength, 88200u);

  Preset note = plainPreset();
  EXPECT_EQ(engine->configure(note, samplesPerTick).barCount, 0);
  EXPECT_EQ(engine->passLength, 17648u);  // default amplitude envelope
  note.doubleLength = 1;
  engine->configure(note, samplesPerTick);
  EXPECT_EQ(engine->passLength, 35296u);
  EXPECT_EQ(engine->halfRate, 1);
}

TEST_F(EngineTest, StartLeavesThePassFinishedAndNothingToPlay) {
  Preset p = sequencePreset({0});
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->position, engine->passLength);
  EXPECT_EQ(engine->passesLeft, 0u);
  EXPECT_EQ(engine->tailPass, 0);
  EXPECT_EQ(engine->stepLevel, 1.0);
  EXPECT_EQ(engine->noteIndex, 0);
}

TEST_F(EngineTest, FilterModes) {
  Preset p = plainPreset();
  p.filterMode = kFilterModeOff;
  engine->voice.filter.low = 0.5;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->voiceFilterOn, 0);
  EXPECT_EQ(engine->postSmootherOn, 0);
  EXPECT_EQ(engine->voice.filter.low, 0.5);  // not configured, not cleared

  p.filterMode = 8788;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->voiceFilterOn, 1);
  EXPECT_EQ(engine->postSmootherOn, 0);
  EXPECT_EQ(engine->voice.filter.low, 0.0);

  engine->voice.postSmoother2 = 99;
  p.filterMode = kFilterModeSmoothed;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->postSmootherOn, 1);
  EXPECT_EQ(engine->voice.postSmoother2, 0);
}

TEST_F(EngineTest, EnvelopeOverridesTheLfoOnTheCutoffOnlyWithAnEnvelopeDepth) {
  struct Case {
    int16_t envDepth, lfoDepth, overrides;
    uint8_t envOn, lfoOn;
  };
  const Case cases[] = {
      {64, 10, 1, 1, 0},
      {0, 10, 1, 0, 1},
      {64, 10, 0, 1, 1},
      {64, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Preset p = plainPreset();
    p.filterMode = 8788;
    p.filter.envDepth = c.envDepth;
    p.filter.lfoDepth = c.lfoDepth;
    p.filter.envOverridesLfo = c.overrides;
    engine->configure(p, samplesPerTick);
    EXPECT_EQ(engine->cutoffEnvOn, c.envOn) << c.envDepth << " " << c.lfoDepth;
    EXPECT_EQ(engine->cutoffLfoOn, c.lfoOn) << c.envDepth << " " << c.lfoDepth;
  }
}

TEST_F(EngineTest, EnvelopePointersFollowTheOffFlags) {
  Preset p = plainPreset();
  p.envelopes[1].off = 1;
  p.envelopes[2].off = 1;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->ampEnvelope, &engine->voice.envelopes[0]);
  EXPECT_EQ(engine->pitchEnvelope, &engine->voice.envelopes[0]);
  EXPECT_EQ(engine->filterEnvelope, &engine->voice.envelopes[0]);
  p.envelopes[1].off = 0;
  p.envelopes[2].off = 0;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(engine->pitchEnvelope, &engine->voice.envelopes[1]);
  EXPECT_EQ(engine->filterEnvelope, &engine->voice.envelopes[2]);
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
  const Envelope& amp = engine->voice.envelopes[0];
  EXPECT_EQ(amp.levels[0], 65280);
  EXPECT_EQ(amp.levels[1], 1);
  EXPECT_EQ(amp.durations[1], 0u);
  EXPECT_EQ(amp.durations[2], 441u);
  EXPECT_EQ(amp.endIndex, 2);
}

}  // namespace
}  // namespace kv::test
