/*
 * Checks how a preset's steps become a table of note starts and a pitch curve, and how the engine
 * fires those notes while it renders. The table cases read the result right after configure; the
 * others play, mostly stopping at exact positions through renderTo, to see levels, cutoff boosts
 * and pitches change. The positions share one scale: a step is 125 ticks and a bar of 16 steps is
 * 2000, so at 44.1 samples a tick step 8 starts at 44100, or at 88200 at half rate.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace kv::test {
namespace {

uint16_t pitchOf(int note) {
  return static_cast<uint16_t>(note * 100 + 2400);
}

// Renders single computed samples until position reaches the target; the
// first call starts a pass.
void renderTo(SynthEngine& engine, uint32_t target) {
  // Tests for inequality because position stands at the end of a pass before the first call and
  // drops to 0 when one starts. The target has to lie within a pass that still plays, or the loop
  // does not end.
  while (EngineInspector(engine).position() != target) {
    engine.render(1);
  }
}

TEST_F(EngineTest, NoteTableFromTwoNotes) {
  Preset p = sequencePreset({0, 8});
  EXPECT_EQ(engine->configure(p, samplesPerTick).barCount, 1);
  EXPECT_EQ(inspect().sequenceActive(), 1);
  EXPECT_EQ(inspect().noteStart(0), 0);
  EXPECT_EQ(inspect().noteStart(1), 44100);  // trunc(1000 ticks × 44.1)
  EXPECT_EQ(inspect().noteStart(2), -1);
  EXPECT_EQ(inspect().noteRetrigger(0), 1);
  EXPECT_EQ(inspect().noteRetrigger(1), 1);
  // No lead-in: the curve starts on the first note; the second note lasts to
  // the end of the bar.
  EXPECT_EQ(inspect().voice().pitchCurve.pitches[0], pitchOf(24));
  // The curve has two points a note, its start and its end. The duration between them is kept as
  // an untruncated double, unlike the start in the note table.
  EXPECT_EQ(inspect().voice().pitchCurve.durations[1], 1000 * 44.1);
  EXPECT_EQ(inspect().voice().pitchCurve.durations[3], 1000 * 44.1);
  EXPECT_EQ(inspect().voice().pitchCurve.pitches[4], 0);

  p.doubleLength = 1;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().noteStart(1), 88200);
}

TEST_F(EngineTest, BarsCoverTheLastNote) {
  struct Case {
    int step;
    int bars;
  };
  for (const Case c : {Case{0, 1}, Case{15, 1}, Case{16, 2}, Case{20, 2}, Case{127, 8}}) {
    const Preset p = sequencePreset({c.step});
    EXPECT_EQ(engine->configure(p, samplesPerTick).barCount, c.bars) << c.step;
  }
}

TEST_F(EngineTest, LeadInHoldsTheLastNote) {
  Preset p = sequencePreset({4, 9});
  p.notes[9] = 31;
  engine->configure(p, samplesPerTick);
  const PitchCurve& curve = inspect().voice().pitchCurve;
  EXPECT_EQ(curve.pitches[0], pitchOf(31));
  // The lengths add up to the bar: 500 ticks before the first note, 5 steps or 625 ticks to the
  // next, and 7 steps or 875 ticks to the end.
  EXPECT_EQ(curve.durations[1], 500 * 44.1);
  EXPECT_EQ(curve.pitches[1], pitchOf(31));
  EXPECT_EQ(curve.pitches[2], pitchOf(24));
  EXPECT_EQ(curve.durations[3], 625 * 44.1);
  EXPECT_EQ(curve.pitches[4], pitchOf(31));
  EXPECT_EQ(curve.durations[5], 875 * 44.1);  // to the end of the bar
}

TEST_F(EngineTest, SlidesTieAndGlide) {
  Preset p = sequencePreset({0, 4, 8});
  p.notes[4] = 26;
  p.notes[8] = 28;
  p.slide[0] = 1;
  p.slide[4] = 2;
  p.slide[8] = 2;  // the last note glides towards the first
  engine->configure(p, samplesPerTick);
  // A note's slide decides about the note after it, so those at steps 4 and 8 do not retrigger.
  // The first note does, although the last one slides into it.
  EXPECT_EQ(inspect().noteRetrigger(0), 1);
  EXPECT_EQ(inspect().noteRetrigger(1), 0);
  EXPECT_EQ(inspect().noteRetrigger(2), 0);
  const PitchCurve& curve = inspect().voice().pitchCurve;
  EXPECT_EQ(curve.pitches[1], pitchOf(24));  // slide 1 jumps
  EXPECT_EQ(curve.pitches[2], pitchOf(26));
  EXPECT_EQ(curve.pitches[3], pitchOf(28));  // slide 2 glides into the next note
  EXPECT_EQ(curve.pitches[4], pitchOf(28));
  EXPECT_EQ(curve.pitches[5], pitchOf(24));
}

TEST_F(EngineTest, AccentValues) {
  Preset p = sequencePreset({0, 1, 2});
  p.accent[1] = 1;
  p.accentLevel = 32;
  p.accentCutoff = -7;
  engine->configure(p, samplesPerTick);
  EXPECT_EQ(inspect().noteStepLevel(0), 1.0);
  EXPECT_EQ(inspect().noteCutoffBoost(0), 0);
  EXPECT_EQ(inspect().noteStepLevel(1), 1.5);
  // Half of -7 cut towards zero; an arithmetic shift would give -4. The level above is 1 + 32/64.
  EXPECT_EQ(inspect().noteCutoffBoost(1), -3);
}

TEST_F(EngineTest, AccentOnATiedNoteChangesLevelsAtItsStart) {
  Preset p = sequencePreset({0, 8, 12});
  p.slide[0] = 1;
  p.accent[8] = 1;
  p.accentLevel = 64;
  p.accentCutoff = 40;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  renderTo(*engine, 44100);
  EXPECT_EQ(engine->stepLevel(), 1.0);
  // At position 44100 the samples before it are done, so the accent takes hold with this one.
  engine->render(1);
  EXPECT_EQ(engine->stepLevel(), 2.0);
  EXPECT_EQ(inspect().voice().cutoffBoost, 20);
  EXPECT_EQ(inspect().noteIndex(), 2);
  renderTo(*engine, 66150);
  engine->render(1);
  EXPECT_EQ(engine->stepLevel(), 1.0);
  EXPECT_EQ(inspect().voice().cutoffBoost, 0);
}

TEST_F(EngineTest, FollowingOscillatorTakesTheCurvePitch) {
  Preset p = sequencePreset({0, 8});
  p.notes[8] = 36;
  p.followSequence[0] = 1;
  p.generators[0].tune = 5;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  engine->render(1);
  EXPECT_EQ(inspect().oscillator(0)->basePitch, pitchOf(24) + 5);
  renderTo(*engine, 44101);
  EXPECT_EQ(inspect().oscillator(0)->basePitch, pitchOf(36) + 5);
}

TEST_F(EngineTest, RetriggeredAmplitudeEnvelopeIsSilentBeforeTheFirstNote) {
  Preset p = sequencePreset({4});
  p.retriggerAmpEnv = 1;
  p.envelopes[0].times[1] = 30000;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  renderTo(*engine, 22050);  // step 4 at 500 ticks
  EXPECT_EQ(inspect().voice().envelopes[0].output, 0);
  engine->render(200);
  EXPECT_GT(inspect().voice().envelopes[0].output, 0);
}

TEST_F(EngineTest, ReleasePassFiresNoNotes) {
  Preset p = sequencePreset({0, 8});
  p.notes[8] = 36;
  p.followSequence[0] = 1;
  engine->configure(p, samplesPerTick);
  engine->play(2, true);
  // Leaves the start state, in which position already equals passLength and renderTo would return
  // at once.
  engine->render(1);
  renderTo(*engine, engine->passLength());
  const uint16_t pitch = inspect().oscillator(0)->basePitch;
  EXPECT_EQ(inspect().noteIndex(), 2);
  engine->render(200);
  EXPECT_EQ(inspect().noteEventsOn(), 0);
  EXPECT_EQ(inspect().position(), 200u);
  // Lies past 44100, where the second note would fire if the release pass played notes.
  renderTo(*engine, 50000);
  EXPECT_EQ(inspect().noteIndex(), 0);
  EXPECT_EQ(inspect().oscillator(0)->basePitch, pitch);
}

TEST_F(EngineTest, FullNoteTableEndsWithoutASentinelEntry) {
  samplesPerTick = 0.01;  // 128 notes within a short pass
  Preset p = plainPreset();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  for (int16_t& n : p.notes) {
    n = 30;
  }
  EXPECT_EQ(engine->configure(p, samplesPerTick).barCount, 8);
  engine->play(1, false);
  engine->render(engine->passLength());
  // All 128 entries are in use, so no -1 follows them and the index has to stop at the table's
  // size.
  EXPECT_EQ(inspect().noteIndex(), 128);
}

TEST_F(EngineTest, OutOfRangeNotesStayInsideThePitchTables) {
  Preset p = sequencePreset({0, 1, 2});
  p.notes[0] = 32767;
  p.notes[1] = 700;
  p.notes[2] = 73;
  p.key = -32768;
  p.followSequence[0] = 1;
  p.generators[1].off = 0;  // follows the key instead
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  // The third note starts at 250 ticks, sample 11025, so this request reaches all three. Note 700
  // would give a pitch of 72400, beyond 16 bits.
  EXPECT_EQ(engine->render(20000), 20000u);
}

TEST_F(EngineTest, HalfRateNotesStartAtDoubledPositions) {
  Preset p = sequencePreset({0, 8});
  p.doubleLength = 1;
  p.accent[8] = 1;
  p.accentLevel = 64;
  engine->configure(p, samplesPerTick);
  engine->play(1, false);
  while (inspect().position() != 88200) {
    // Steps by the two positions that one computed sample fills.
    engine->render(2);
  }
  EXPECT_EQ(engine->stepLevel(), 1.0);
  engine->render(2);
  EXPECT_EQ(engine->stepLevel(), 2.0);
}

}  // namespace
}  // namespace kv::test
