/*
 * Checks the engine's sample arithmetic, how it spreads requests over passes, and that different
 * ways of stepping the voice give equal output. The cases follow one order: build a preset,
 * configure, play, render, then read output(), with inspect() reaching the state in between.
 * Values forced into the plan or the pass length are written after configure, which would
 * otherwise set its own. The later cases compare whole renders sample by sample through a helper
 * that makes a new engine for each render.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine_fixture.h"
#include "render/golden_presets.h"
#include "sources/wave_oscillator.h"

namespace kv::test {
namespace {

// A preset whose oscillator sum is constant (pulses at width 0 and 100 are
// flat): 10000 with weights 80, 129, 255 and 1000 with 15, 247, 255. The
// amplitude envelope holds 65280.
Preset constantMixPreset(int16_t w0, int16_t w1, int16_t w2) {
  Preset p = plainPreset();
  const int16_t weights[3] = {w0, w1, w2};
  const int16_t widths[3] = {0, 100, 0};
  for (int i = 0; i < 3; ++i) {
    p.generators[i].off = 0;
    p.generators[i].shape = 0;
    p.generators[i].width = widths[i];
    p.generators[i].mixLevel = weights[i];
  }
  p.envelopes[0].times[1] = 1000;
  // Level 255 gives the output 65280, which is 255 × 256. That is just short of 65536, the divisor
  // of the amplitude stage, so the mix comes out slightly lowered.
  p.envelopes[0].levels[1] = 255;
  return p;
}

TEST_F(EngineTest, AmplitudeStageScalesTheMix) {
  Preset p = constantMixPreset(80, 129, 255);
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  engine->render(2000);
  // Checked first, so that a wrong sample below can be put down to the scaling and not to the
  // envelope. The exact quotient there is 9960.94, so the expected value also shows that the shift
  // drops the fraction.
  EXPECT_EQ(inspect().voice().envelopes[0].output, 65280);
  EXPECT_EQ(engine->output()[1999], 9960);  // (10000 × 65280) >> 16
}

TEST_F(EngineTest, PostSmootherStep) {
  Preset p = constantMixPreset(15, 247, 255);
  p.filterMode = kFilterModeSmoothed;
  engine->configure(p, samplesPerTick);
  // Bypass the filter so the smoother sees the oscillator sum directly.
  inspect().voice().plan.voiceFilter = false;
  engine->play(1, false);
  engine->render(1);
  // The sum is 1000 and one sample shows a single step of each stage: 750 is three quarters of
  // 1000, and 563 is three quarters of 750, which is 562.5 rounded up.
  EXPECT_EQ(inspect().voice().postSmoother1, 750);
  EXPECT_EQ(inspect().voice().postSmoother2, 563);
}

TEST_F(EngineTest, OnePassOfAThousandGivesFiveBlocksThenSilence) {
  // Half a sample a tick turns the 2000 ticks of a bar into 1000 samples, which five requests of
  // 200 use up exactly. The sixth then finds no pass left.
  samplesPerTick = 0.5;  // a bar of 1000 samples
  Preset p = sequencePreset({0});
  p.envelopes[0].times[1] = 30000;
  engine->configure(p, samplesPerTick);
  ASSERT_EQ(engine->passLength(), 1000u);
  engine->play(1, false);
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(engine->render(200), 200u) << call;
    EXPECT_NE(engine->output()[199], 0) << call;
  }
  EXPECT_EQ(inspect().position(), 1000u);
  EXPECT_EQ(engine->render(200), 0u);
  // A return of 0 still clears the requested part of the buffer. renderInRequests counts on this,
  // as it copies the buffer without looking at the returned count.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(engine->output()[i], 0) << i;
  }
}

TEST_F(EngineTest, PassBoundaryInsideARequest) {
  Preset p = plainPreset();
  p.envelopes[0].times[1] = 30000;
  engine->configure(p, samplesPerTick);
  // A position equal to the pass length is the state of a finished pass, so the first render
  // begins a new pass at 0. Both values are set after configure, which works out a pass length
  // itself.
  inspect().passLength() = 300;
  inspect().position() = 300;
  engine->play(2, false);
  EXPECT_EQ(engine->render(200), 200u);
  EXPECT_EQ(inspect().position(), 200u);
  EXPECT_EQ(engine->render(200), 200u);
  EXPECT_EQ(inspect().position(), 100u);  // the second pass began after 100 samples
  // passesLeft counts passes not yet begun, so it is 0 although 200 samples of the second pass are
  // still to come. The next request returns them, which makes 600 in all for two passes of 300.
  EXPECT_EQ(engine->passesLeft(), 0u);
  EXPECT_EQ(engine->render(200), 200u);
  EXPECT_EQ(engine->render(200), 0u);
}

TEST_F(EngineTest, RequestsBeyondTheBufferAreCut) {
  Preset p = plainPreset();
  p.envelopes[0].times[1] = 30000;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  // A request that is too long does not fail, so a caller has to go by the returned count to know
  // how much was rendered.
  EXPECT_EQ(engine->render(kEngineBufferSize + 100), kEngineBufferSize);
}

TEST_F(EngineTest, PassesReplayWithoutASequence) {
  // Each pass rewinds the envelopes and restarts the oscillators.
  Preset p = plainPreset();
  p.envelopes[0].times[1] = 100;
  engine->configure(p, samplesPerTick);
  engine->play(2, false);
  auto* osc = static_cast<WaveOscillator*>(inspect().oscillator(0));
  const Envelope& amp = inspect().voice().envelopes[0];
  engine->render(1);
  const uint32_t phase = osc->phase, value = amp.value, remaining = amp.remaining;
  // Takes the rest of the first pass in one request, which has to fit the buffer, since a longer
  // one would be cut and leave the pass unfinished. The phase check after it shows that the
  // oscillator moved on, so the later equality comes from a restart.
  engine->render(engine->passLength() - 1);
  EXPECT_NE(osc->phase, phase);
  engine->render(1);
  EXPECT_EQ(inspect().position(), 1u);
  EXPECT_EQ(osc->phase, phase);
  EXPECT_EQ(amp.value, value);
  EXPECT_EQ(amp.remaining, remaining);
}

TEST_F(EngineTest, HalfRateWritesEverySampleTwice) {
  Preset p = plainPreset();
  p.doubleLength = 1;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  engine->render(200);
  for (int i = 0; i < 200; i += 2) {
    ASSERT_EQ(engine->output()[i], engine->output()[i + 1]) << i;
  }
  // Neighbouring pairs have to differ, or a constant output would pass the loop above. Position
  // counts written samples, so it is 200 although half as many were computed.
  EXPECT_NE(engine->output()[198], engine->output()[196]);
  EXPECT_EQ(inspect().position(), 200u);
}

TEST_F(EngineTest, HalfRateOddRequestStopsAtItsEnd) {
  Preset p = plainPreset();
  p.doubleLength = 1;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  // A marker just past the request shows whether the second copy of the last sample is written
  // there. Seven samples are the pairs at 0, 2 and 4 and a single copy at 6.
  inspect().outputBuffer()[7] = 12345;
  engine->render(7);
  EXPECT_EQ(engine->output()[7], 12345);
  EXPECT_EQ(inspect().position(), 7u);
  EXPECT_EQ(engine->output()[4], engine->output()[5]);
  EXPECT_NE(engine->output()[6], 0);
}

TEST_F(EngineTest, FrequencyModulatorIsNotHeard) {
  // Oscillator 2 modulates oscillator 1 with depth 0: the pitch of oscillator 1
  // is untouched, so the output is oscillator 1 alone.
  Preset solo = plainPreset();
  engine->configure(solo, samplesPerTick);
  engine->play(1, false);
  engine->render(500);
  const std::vector<int16_t> alone(engine->output(), engine->output() + 500);

  auto other = std::make_unique<SynthEngine>(defaultRenderer.effects);
  Preset linked = plainPreset();
  linked.generators[1].off = 0;
  linked.generators[1].shape = 0;
  // A nonzero linkDepth makes oscillator 2 a modulator when the preset is configured. Zeroing the
  // depth in the plan then keeps the link but removes its effect on the pitch, so a difference
  // from the solo render points to oscillator 2 being heard in the mix.
  linked.generators[0].linkDepth = 1;
  other->configure(linked, samplesPerTick);
  EngineInspector(*other).voice().plan.slots[0].fmDepth = 0;
  other->play(1, false);
  other->render(500);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(other->output()[i], alone[i]) << i;
  }
}

TEST_F(EngineTest, FrequencyModulationRaisesThePitchWithinTheDepth) {
  Preset p = plainPreset();
  p.generators[1].off = 0;
  p.generators[0].linkDepth = 100;  // depth 1200
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  auto* carrier = static_cast<WaveOscillator*>(inspect().oscillator(0));
  const uint16_t base = carrier->basePitch;
  bool moved = false;
  for (int i = 0; i < 2000; ++i) {
    // The pitch can be read only between calls, so each call renders one sample. An unmoved pitch
    // would also lie inside the bounds, which is why moved is tracked as well.
    engine->render(1);
    ASSERT_GE(carrier->pitch, base);
    ASSERT_LT(carrier->pitch, base + 1200);
    moved = moved || carrier->pitch != base;
  }
  EXPECT_TRUE(moved);
}

TEST_F(EngineTest, EnvelopesThatAreOffLetTheAmplitudeEnvelopeModulate) {
  Preset p = plainPreset();
  p.filterMode = 8788;
  p.filter.cutoff = 10;
  p.filter.envDepth = 100;
  p.filter.outputLevel = 100;
  p.generators[0].envDepth = 50;  // depth 600
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  for (uint32_t n : {1u, 37u, 200u, 200u}) {
    engine->render(n);
    const int32_t amp = inspect().voice().envelopes[0].output;
    // Both expectations use the envelope's output at the end of the request. At 65280, for
    // example, the shift gives 99 and the cutoff is 10 + 198 = 208, while the pitch rises by 597.
    EXPECT_EQ(inspect().voice().filter.cutoff, std::min(255, 10 + 2 * ((amp * 100) >> 16)));
    EXPECT_EQ(inspect().oscillator(0)->pitch,
              inspect().oscillator(0)->basePitch + ((amp * 600) >> 16));
  }
}

// The whole engine output of a configured preset, pulled in requests of the
// given sizes (cycled), for passes passes with a release pass.
std::vector<int16_t> renderInRequests(Preset p, const std::vector<uint32_t>& sizes,
                                      bool sampleMajor = false) {
  auto engine = std::make_unique<SynthEngine>(defaultRenderer.effects);
  EngineInspector(*engine).sampleMajorAlways() = sampleMajor;
  engine->configure(p, samplesPerTick);
  engine->play(3, true);
  // play(3, true) makes the third pass the release pass, so this length takes in two passes with
  // notes and up to 5000 samples of the release.
  const uint64_t total = 2 * static_cast<uint64_t>(engine->passLength()) + 5000;
  std::vector<int16_t> out;
  for (size_t i = 0; out.size() < total; ++i) {
    const uint32_t n = sizes[i % sizes.size()];
    engine->render(n);
    // Appends n samples whatever render returned, so each size has to fit the engine's buffer. The
    // result can run past total by part of a request, so its length depends on the sizes.
    out.insert(out.end(), engine->output(), engine->output() + n);
  }
  return out;
}

TEST_F(EngineTest, RequestSizesDoNotChangeTheOutput) {
  std::mt19937 random(7);
  // Even sizes: at half rate an odd request ends on a single position.
  std::vector<uint32_t> ragged;
  for (int i = 0; i < 64; ++i) {
    ragged.push_back(static_cast<uint32_t>(2 + 2 * (random() % 100)));
  }
  Preset halfRateSequence = golden::slideSequence();
  halfRateSequence.doubleLength = 1;
  Preset noisySequence = golden::textures();
  noisySequence.sequenceOff = 0;
  noisySequence.sequenceOn = 1;
  noisySequence.followSequence[0] = noisySequence.followSequence[1] = 1;
  for (int s = 0; s < 16; s += 3) {
    noisySequence.notes[s] = static_cast<int16_t>(20 + s);
  }
  struct Case {
    const char* name;
    Preset preset;
  };
  const Case cases[] = {
      {"slide sequence", golden::slideSequence()},
      {"half-rate sequence", halfRateSequence},
      {"all effects", golden::allEffects()},
      {"noise with the random modulator", noisySequence},
  };
  for (const Case& c : cases) {
    // renderInRequests reads samplesPerTick, so it has to match the case's tempo before the calls.
    // The factor is 1/120: tempo 120 gives 44.1 samples a tick and tempo 60 gives 88.2.
    samplesPerTick = 44.1 / (c.preset.tempo * 0.008333333333333333);
    const std::vector<int16_t> blocks = renderInRequests(c.preset, {200});
    const std::vector<int16_t> raggedBlocks = renderInRequests(c.preset, ragged);
    // The two renders can overshoot by different amounts, so only their common length is compared.
    const size_t n = std::min(blocks.size(), raggedBlocks.size());
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(raggedBlocks[i], blocks[i]) << c.name << " at " << i;
    }
  }
}

TEST_F(EngineTest, SampleMajorStepsMatchSlotBySlotRuns) {
  // Runs whose slots share nothing within a sample, stepped both ways.
  Preset threeKinds = plainPreset();
  threeKinds.generators[1].off = 0;
  threeKinds.generators[1].shape = 4;
  threeKinds.generators[1].glide = 3;
  threeKinds.generators[1].envDepth = -20;
  threeKinds.generators[2].off = 0;
  threeKinds.generators[2].shape = 3;
  threeKinds.generators[2].detune = 1;
  threeKinds.generators[0].lfoDepth = 30;
  threeKinds.generators[3].off = 0;
  threeKinds.generators[3].shape = 2;
  threeKinds.generators[3].tune = 40;
  threeKinds.envelopes[0].times[1] = 3000;
  threeKinds.envelopes[0].levels[1] = 200;
  // A lone noise slot swept by the modulator while it follows the sequence.
  Preset sweptNoise = golden::slideSequence();
  sweptNoise.generators[0].shape = 3;
  sweptNoise.generators[0].lfoDepth = 25;
  sweptNoise.generators[1].off = 0;
  sweptNoise.generators[1].shape = 1;
  sweptNoise.generators[1].envDepth = 12;
  sweptNoise.envelopes[1].off = 0;
  sweptNoise.envelopes[1].times[1] = 80;
  sweptNoise.followSequence[0] = sweptNoise.followSequence[1] = 1;
  sweptNoise.generators[3].off = 0;
  sweptNoise.generators[3].shape = 1;
  sweptNoise.generators[3].tune = 20;
  Preset randomPitch = golden::plainSequence();
  randomPitch.generators[1].off = 0;
  randomPitch.generators[1].lfoDepth = -45;
  randomPitch.generators[1].tune = 1200;
  randomPitch.generators[3].off = 0;
  randomPitch.generators[3].shape = 3;
  randomPitch.generators[3].tune = 30;
  randomPitch.generators[3].detune = 1;
  randomPitch.filterMode = kFilterModeSmoothed;
  randomPitch.filter.lfoDepth = 60;
  randomPitch.filter.outputLevel = 100;
  Preset followingGlide = golden::plainSequence();
  followingGlide.generators[0].glide = 8;
  followingGlide.generators[0].envDepth = 40;
  followingGlide.envelopes[1].off = 0;
  followingGlide.envelopes[1].times[1] = 60;
  followingGlide.doubleLength = 1;
  // Two noise slots, one in steps and swept by the modulator, one in lines
  // and by the pitch envelope, both following the sequence, deal out their
  // draws; the wave slot beside them runs on its own.
  Preset twoNoises = golden::plainSequence();
  twoNoises.generators[0].lfoDepth = 20;
  for (int i = 1; i <= 2; ++i) {
    twoNoises.generators[i].off = 0;
    twoNoises.generators[i].shape = 3;
    // Slot 1 gets detune 1 and slot 2 gets 0, which selects steps for one noise slot and lines for
    // the other.
    twoNoises.generators[i].detune = static_cast<int16_t>(2 - i);
    twoNoises.followSequence[i] = 1;
  }
  twoNoises.generators[1].lfoDepth = 40;
  twoNoises.generators[2].tune = 300;
  twoNoises.generators[2].envDepth = 15;
  twoNoises.envelopes[1].off = 0;
  twoNoises.envelopes[1].times[1] = 90;
  twoNoises.generators[3].off = 0;
  twoNoises.generators[3].shape = 2;
  twoNoises.generators[3].tune = 60;
  // The same under a random modulator of a short period, which sweeps the
  // noise slots: their draws are dealt out a part of a run at a time.
  Preset twoNoisesRandom = twoNoises;
  twoNoisesRandom.generators[3].shape = 3;
  twoNoisesRandom.generators[3].tune = 2;
  twoNoisesRandom.generators[3].detune = 1;
  twoNoisesRandom.generators[2].lfoDepth = -25;
  // The random modulator steps with the noise slot, and so does the wave
  // slot it modulates; the third slot, swept by the modulator, runs alone.
  Preset noiseIntoWave = golden::plainSequence();
  // linkDepth on a slot makes the next slot its modulator, so slot 1 feeds slot 0 here.
  noiseIntoWave.generators[0].linkDepth = 30;
  noiseIntoWave.generators[1].off = 0;
  noiseIntoWave.generators[1].shape = 3;
  noiseIntoWave.generators[1].tune = 1200;
  noiseIntoWave.generators[2].off = 0;
  noiseIntoWave.generators[2].shape = 0;
  noiseIntoWave.generators[2].lfoDepth = 10;
  noiseIntoWave.generators[3].off = 0;
  noiseIntoWave.generators[3].shape = 3;
  noiseIntoWave.generators[3].tune = 30;
  // A harmonic slot modulates a noise slot under the random modulator: it
  // runs before the noise slot's draws; then as it reads the modulator too,
  // and with a wave slot between two noise slots that it modulates.
  Preset harmonicIntoNoise = golden::slideSequence();
  harmonicIntoNoise.generators[0].shape = 3;
  harmonicIntoNoise.generators[0].linkDepth = 35;
  harmonicIntoNoise.generators[0].envDepth = 6;
  harmonicIntoNoise.envelopes[1].off = 0;
  harmonicIntoNoise.envelopes[1].times[1] = 70;
  harmonicIntoNoise.generators[1].off = 0;
  harmonicIntoNoise.generators[1].shape = 4;
  harmonicIntoNoise.generators[1].tune = 500;
  harmonicIntoNoise.generators[1].glide = 3;
  harmonicIntoNoise.generators[2].off = 0;
  harmonicIntoNoise.generators[2].shape = 1;
  harmonicIntoNoise.generators[2].lfoDepth = 9;
  harmonicIntoNoise.generators[3].off = 0;
  harmonicIntoNoise.generators[3].shape = 3;
  harmonicIntoNoise.generators[3].tune = 3;
  harmonicIntoNoise.followSequence[0] = harmonicIntoNoise.followSequence[1] = 1;
  Preset sweptFeeder = harmonicIntoNoise;
  sweptFeeder.generators[1].lfoDepth = 12;
  Preset waveBetweenNoises = harmonicIntoNoise;
  waveBetweenNoises.generators[1].shape = 0;
  waveBetweenNoises.generators[2].shape = 3;
  waveBetweenNoises.generators[2].detune = 1;
  // Noise modulating noise steps together, and modulates the wave slot after.
  Preset noiseChain = golden::slideSequence();
  // The links run downwards: slot 2 modulates slot 1, which modulates slot 0. Slot 1 therefore
  // needs slot 2's value for the same sample before it steps, and slot 0 needs slot 1's.
  noiseChain.generators[0].linkDepth = 20;
  noiseChain.generators[1].off = 0;
  noiseChain.generators[1].shape = 3;
  noiseChain.generators[1].linkDepth = 30;
  noiseChain.generators[2].off = 0;
  noiseChain.generators[2].shape = 3;
  noiseChain.generators[2].tune = -700;
  struct Case {
    const char* name;
    Preset preset;
  };
  const Case cases[] = {
      {"plain note", golden::plainNote()},
      {"noise modulating noise modulating a wave slot", noiseChain},
      {"a harmonic slot modulating a noise slot", harmonicIntoNoise},
      {"the same, the harmonic slot swept by the random modulator", sweptFeeder},
      {"a wave slot between noise slots, modulating one", waveBetweenNoises},
      {"a swept noise slot following the sequence", sweptNoise},
      {"two noise slots beside a wave slot", twoNoises},
      {"two noise slots under a random modulator", twoNoisesRandom},
      {"a noise slot modulating a wave slot, the random modulator", noiseIntoWave},
      {"all effects", golden::allEffects()},
      {"three kinds under a wave modulator", threeKinds},
      {"random modulator on pitch and cutoff", randomPitch},
      {"half-rate sequence with glide and pitch envelope", followingGlide},
  };
  for (const Case& c : cases) {
    samplesPerTick = 44.1 / (c.preset.tempo * 0.008333333333333333);
    // Both renders use requests of 200, so their lengths match and the order of stepping is the
    // one setting that differs.
    const std::vector<int16_t> slotBySlot = renderInRequests(c.preset, {200});
    const std::vector<int16_t> sampleMajor = renderInRequests(c.preset, {200}, true);
    ASSERT_EQ(sampleMajor.size(), slotBySlot.size()) << c.name;
    for (size_t i = 0; i < slotBySlot.size(); ++i) {
      ASSERT_EQ(sampleMajor[i], slotBySlot[i]) << c.name << " at " << i;
    }
  }
}

}  // namespace
}  // namespace kv::test
