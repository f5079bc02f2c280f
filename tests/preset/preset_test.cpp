/*
 * Pins the values a freshly constructed Preset holds, block by block, against literal numbers, so
 * a changed default fails here by name. Each test builds its own record and shares nothing with
 * the others. The last one checks that copying a record reproduces its bytes.
 */
#include "preset/preset.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kv::Preset;

TEST(PresetDefaults, TopLevelSettings) {
  const Preset p;
  EXPECT_EQ(p.key, 12);
  EXPECT_EQ(p.filterMode, 8788);
  EXPECT_EQ(p.outputGain, 1638);
  EXPECT_EQ(p.smoothing, 0);
  EXPECT_EQ(p.spareWord, 1);
  EXPECT_EQ(p.comment[0], 0);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(p.notes[i], i < 12 ? -1 : 0) << i;
  }
}

TEST(PresetDefaults, Generators) {
  const Preset p;
  // Generators 1 and 2 start switched off, and generator 3 differs in tune and shape, hence a
  // table entry per index.
  const int16_t tune[] = {0, 0, 0, 12};
  const int16_t off[] = {0, 1, 1, 0};
  const int16_t shape[] = {1, 1, 1, 2};
  for (int i = 0; i < 4; ++i) {
    const kv::GeneratorSettings& g = p.generators[i];
    EXPECT_EQ(g.lfoDepth, 0) << i;
    EXPECT_EQ(g.width, 50) << i;
    EXPECT_EQ(g.tune, tune[i]) << i;
    EXPECT_EQ(g.mixLevel, 255) << i;
    EXPECT_EQ(g.envDepth, 0) << i;
    EXPECT_EQ(g.off, off[i]) << i;
    // The OR is 0 only if all three fields are 0, so one check covers them.
    EXPECT_EQ(g.addOctave | g.addUpper | g.detune, 0) << i;
    EXPECT_EQ(g.shape, shape[i]) << i;
    EXPECT_STREQ(g.waveName, "NA") << i;
  }
}

TEST(PresetDefaults, Envelopes) {
  const Preset p;
  for (int k = 0; k < 3; ++k) {
    const kv::EnvelopeSettings& e = p.envelopes[k];
    // Only the first five points are compared here; the arrays go on beyond them.
    const int16_t times[] = {0, 400, 0, 0, 0};
    const int16_t levels[] = {255, 0, 0, 0, 0};
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(e.times[j], times[j]) << k << " " << j;
      EXPECT_EQ(e.levels[j], levels[j]) << k << " " << j;
    }
    EXPECT_EQ(e.off, k == 0 ? 0 : 1) << k;
  }
}

TEST(PresetDefaults, FilterAndEffects) {
  const Preset p;
  EXPECT_EQ(p.filter.cutoff, 64);
  EXPECT_EQ(p.filter.envDepth, 64);
  EXPECT_EQ(p.filter.resonance, 0);
  EXPECT_EQ(p.filter.lowLevel, 255);
  EXPECT_EQ(p.filter.bandLevel, 0);
  EXPECT_EQ(p.filter.highLevel, 0);
  EXPECT_EQ(p.filter.drive, 0);
  EXPECT_EQ(p.filter.slew, 0);

  const kv::EffectSettings& fx = p.effects;
  EXPECT_EQ(fx.fxMix, 50);
  EXPECT_EQ(fx.fxLegacyBalance, 0);
  EXPECT_EQ(fx.fxDelay, 40);
  EXPECT_EQ(fx.fxFeedback, 0);
  EXPECT_EQ(fx.fxDepth, 0);
  EXPECT_EQ(fx.fxSweepRange, 0);
  EXPECT_EQ(fx.fxPeriod, 0);
  EXPECT_EQ(fx.fxSpread, 100);
  EXPECT_EQ(fx.fxFilterMix, 100);
  EXPECT_EQ(fx.fxResonance, 100);
  EXPECT_EQ(fx.fxPanSweep, 0);
}

// A spare byte and sequenceOn, which lies past the stored fields, are changed first, so a copy
// that skipped either would differ. memcmp also compares any padding.
TEST(PresetDefaults, CopyKeepsEveryByte) {
  Preset a;
  a.generators[2].genSpare[14] = 7;
  a.sequenceOn = 9;
  const Preset b = a;
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(Preset)), 0);
}

}  // namespace
