/*
 * Checks the plan an engine makes for its voice: which kernel each active slot runs, whether the
 * slots must step together, and how the modulator is run. The plan is read after configure, after
 * a live retune, and at the change into the release pass, since each of these has to bring it up
 * to date. A plan left stale would render the voice with kernels that ignore the new settings.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"

namespace kv::test {
namespace {

// plainPreset with every oscillator slot on and a steady pulse in each.
Preset threeSlots() {
  Preset p = plainPreset();
  for (int i = 0; i < 3; ++i) {
    p.generators[i].off = 0;
    p.generators[i].shape = 0;
  }
  return p;
}

TEST_F(EngineTest, EachSlotRunsTheKernelOfItsMode) {
  using M = SlotMode;
  struct Case {
    const char* name;
    // Applied to a fresh plainPreset for each case, so no case inherits settings from the one
    // before. Some replace the whole preset with threeSlots first.
    std::function<void(Preset&)> set;
    int active;
    SlotMode modes[3];
    bool amplified;
  };
  const Case cases[] = {
      {"one slot, nothing after it", [](Preset&) {}, 1, {M::steadyAlone}, true},
      {"one slot into the filter",
       [](Preset& p) { p.filterMode = 8788; },
       1,
       {M::steadyHeard},
       false},
      {"one gliding slot", [](Preset& p) { p.generators[0].glide = 3; }, 1, {M::sweptAlone}, true},
      {"three steady slots",
       [](Preset& p) { p = threeSlots(); },
       3,
       {M::steadyHeard, M::steadyHeard, M::steadyHeard},
       false},
      {"a steady modulator",
       [](Preset& p) {
         p = threeSlots();
         p.generators[0].linkDepth = 4;
       },
       3,
       {M::fmHeard, M::steadyModulator, M::steadyHeard},
       false},
      {"a chain of two modulators, the last one swept by the pitch envelope",
       [](Preset& p) {
         // Slot 0 reads slot 1, which reads slot 2. The middle one is modulated and modulates in
         // turn, while the last has no modulator of its own, so its pitch sweep decides its mode.
         p = threeSlots();
         p.generators[0].linkDepth = 4;
         p.generators[1].linkDepth = 2;
         p.generators[2].envDepth = 9;
       },
       3,
       {M::fmHeard, M::fmModulator, M::sweptModulator},
       false},
      {"a slot swept by the modulator beside a steady one",
       [](Preset& p) {
         p = threeSlots();
         // Plan slots are packed: with generator 1 off, generator 2 lands in plan.slots[1]. The
         // expected modes are therefore indexed by active slot, not by generator.
         p.generators[1].off = 1;
         p.generators[2].lfoDepth = -5;
       },
       2,
       {M::steadyHeard, M::sweptHeard},
       false},
  };
  for (const Case& c : cases) {
    Preset p = plainPreset();
    c.set(p);
    engine->configure(p, samplesPerTick);
    const VoicePlan& plan = inspect().plan();
    // Stops the test on a wrong count, because the loop below would then compare entries that do
    // not match any planned slot.
    ASSERT_EQ(plan.active, c.active) << c.name;
    for (int j = 0; j < c.active; ++j) {
      EXPECT_EQ(plan.slots[j].mode, c.modes[j]) << c.name << ", slot " << j;
    }
    EXPECT_EQ(plan.amplified, c.amplified) << c.name;
    EXPECT_FALSE(plan.together) << c.name;
  }
}

TEST_F(EngineTest, SlotsThatShareTheRandomGeneratorStepTogether) {
  struct Case {
    const char* name;
    // Each consumer of the shared random generator takes values from one stream. A single consumer
    // can run through on its own, but two have to alternate sample by sample or each would get
    // different values.
    int noiseSlots;
    bool randomModulator;
    bool together, randomInStep;
    ModulatorRun modulator;
  };
  const Case cases[] = {
      {"one noise slot", 1, false, false, false, ModulatorRun::idle},
      {"two noise slots", 2, false, true, false, ModulatorRun::idle},
      {"the random modulator alone", 0, true, false, false, ModulatorRun::random},
      {"a noise slot beside the random modulator", 1, true, true, true, ModulatorRun::idle},
  };
  for (const Case& c : cases) {
    Preset p = threeSlots();
    for (int i = 0; i < c.noiseSlots; ++i) {
      p.generators[i].shape = 3;
    }
    if (c.randomModulator) {
      p.generators[3].off = 0;
      p.generators[3].shape = 3;
    }
    engine->configure(p, samplesPerTick);
    const VoicePlan& plan = inspect().plan();
    EXPECT_EQ(plan.together, c.together) << c.name;
    EXPECT_EQ(plan.randomInStep, c.randomInStep) << c.name;
    // No slot here has an LFO depth, yet the random modulator alone still runs, unlike an unread
    // wave modulator. Beside a noise slot its separate run is idle because it advances in step
    // with the slots.
    EXPECT_EQ(plan.modulator, c.modulator) << c.name;
  }
}

TEST_F(EngineTest, TheReleasePassPlansTheVoiceAgainWithoutTheSequence) {
  Preset p = sequencePreset({0, 8});
  p.followSequence[0] = 1;
  engine->configure(p, samplesPerTick);
  EXPECT_TRUE(inspect().plan().curve);
  EXPECT_TRUE(inspect().plan().slots[0].follows);
  engine->play(2, true);
  // Configure leaves the position at the end of the pass. Rendering once first keeps the loop from
  // stopping on that old end, and rendering one at a time lets it stop exactly on the new one.
  engine->render(1);
  while (inspect().position() != engine->passLength()) {
    engine->render(1);
  }
  EXPECT_TRUE(inspect().plan().slots[0].follows);
  // Reaching the end does not change the plan. The next render enters the release pass, and only
  // then do the curve and the following of the sequence drop out.
  engine->render(1);
  EXPECT_FALSE(inspect().plan().curve);
  EXPECT_FALSE(inspect().plan().slots[0].follows);
}

TEST_F(EngineTest, ALiveChangePlansTheVoiceAgain) {
  Preset p = threeSlots();
  p.generators[3].off = 0;
  p.generators[3].shape = 1;
  engine->configure(p, samplesPerTick);
  engine->startLive(SynthEngine::LiveVoice::pattern, p);
  EXPECT_EQ(inspect().plan().modulator, ModulatorRun::idle) << "read by nothing";
  EXPECT_EQ(inspect().plan().slots[1].mode, SlotMode::steadyHeard);

  // The first reader wakes the modulator, so a change to one slot also has to replan the
  // modulator's run. The depth is scaled by 12: 7 gives 84.
  p.generators[1].lfoDepth = 7;
  engine->retuneOscillator(1, p);
  EXPECT_EQ(inspect().plan().modulator, ModulatorRun::wave);
  EXPECT_EQ(inspect().plan().slots[1].mode, SlotMode::sweptHeard);
  EXPECT_EQ(inspect().plan().slots[1].lfoDepth, 84);
  p.generators[1].lfoDepth = 0;
  // Glide replaces the LFO as the reason for the sweep, so the mode stays the same until both are
  // gone.
  p.generators[1].glide = 2;
  engine->retuneOscillator(1, p);
  EXPECT_EQ(inspect().plan().slots[1].mode, SlotMode::sweptHeard) << "gliding";
  p.generators[1].glide = 0;
  engine->retuneOscillator(1, p);
  EXPECT_EQ(inspect().plan().slots[1].mode, SlotMode::steadyHeard);

  p.filterMode = 8788;
  engine->configure(p, samplesPerTick);
  EXPECT_FALSE(inspect().plan().cutoffLfo);
  p.filter.lfoDepth = 30;
  engine->retuneFilter(p);
  EXPECT_TRUE(inspect().plan().cutoffLfo);
  // The cutoff depth is kept as written, without the factor of 12 that pitch depths get.
  EXPECT_EQ(inspect().plan().cutoffLfoDepth, 30);
}

}  // namespace
}  // namespace kv::test
