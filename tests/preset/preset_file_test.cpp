/*
 * Loads preset files built in memory and checks the result, the error code and the record, then
 * checks the writer against the same bytes. Tests patch words or bytes at fixed offsets in an
 * image, and most pass it through load, which goes by way of a temporary file. The body starts at
 * byte 9; a file without the comment block has 6251 bytes, and the 512-byte comment of revisions
 * above 0 brings it to 6763. The version decides whether the body is read at all, while the
 * revision decides which migrations change the values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "preset/preset.h"
#include "preset/test_files.h"

namespace {

using kv::Preset;
using kvtest::FileImage;
using kvtest::TempFile;

struct Loaded {
  int result;
  int code;
  Preset preset;
};

Loaded load(const FileImage& image) {
  TempFile file(image.write());
  Loaded out{};
  out.result = out.preset.loadFromFile(file.c_str());
  // The error code is a global that the next load overwrites, so it is copied right beside the
  // result it belongs to.
  out.code = kv::lastLoadError;
  return out;
}

TEST(PresetFile, WhatCannotBeOpenedOrReadIsCode1) {
  const std::string folder = kvtest::tempPath("folder");
  std::filesystem::create_directory(folder);
  const std::string absent = kvtest::tempPath("absent");
  for (const char* path : {absent.c_str(), folder.c_str(), static_cast<const char*>(nullptr)}) {
    Preset p;
    // Starting from 7, a value no load in these tests reports, proves that the failing load itself
    // sets the code, even for a null path.
    kv::lastLoadError = 7;
    EXPECT_EQ(p.loadFromFile(path), 0) << (path ? path : "null");
    EXPECT_EQ(kv::lastLoadError, 1) << (path ? path : "null");
  }
  std::filesystem::remove(folder);
}

TEST(PresetFile, WrongMagicIsCode2) {
  FileImage image(15);
  image.bytes[4] = 'h';
  const Loaded l = load(image);
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.code, 2);
}

TEST(PresetFile, NewerVersionIsCode2) {
  FileImage image(15);
  // The word at offset 5 is the version. Version 2 is the current one, so 3 is refused before the
  // body matters, whereas a higher revision is accepted.
  image.put16(5, 3);
  const Loaded l = load(image);
  EXPECT_EQ(l.result, 0);
  EXPECT_EQ(l.code, 2);
}

TEST(PresetFile, ShortHeaderFailsWithCode0) {
  // Any file shorter than the 9-byte header fails with code 0, the same code a successful load
  // leaves. Callers must therefore judge success by the result, not by the code.
  for (size_t size : {0, 3, 5, 7, 8}) {
    const Loaded l = load(FileImage(15, size));
    EXPECT_EQ(l.result, 0) << size;
    EXPECT_EQ(l.code, 0) << size;
  }
}

TEST(PresetFile, OlderVersionIsHandedOnWhateverFollows) {
  const std::vector<uint8_t> defaults = Preset().fileImage(2, 15);
  for (int16_t version : std::initializer_list<int16_t>{1, 0, -1, -32768}) {
    for (size_t size : {size_t{9}, size_t{100}, kvtest::kFullSize}) {
      FileImage image(15, size);
      image.put16(5, version);
      // The filler makes any use of body bytes show up as a change from the defaults. At size 9 it
      // writes nothing, which proves that a bare header is enough to recognise an older version.
      std::memset(image.bytes.data() + 9, 0x55, size - 9);
      const Loaded l = load(image);
      EXPECT_EQ(l.result, kv::kLoadLegacy) << version << " " << size;
      EXPECT_EQ(l.code, 0) << version << " " << size;
      EXPECT_EQ(l.preset.fileImage(2, 15), defaults) << "record must keep its defaults";
    }
  }
}

TEST(PresetFile, ShortBodyIsCode3) {
  struct Case {
    int16_t revision;
    size_t size;
  };
  // The required size depends on the revision. 6762 bytes are one short of 6763 at revision 5, and
  // 6251 bytes lack the whole comment there, though they would satisfy revision 0, for which 6250
  // is one short.
  const Case cases[] = {
      {15, 9},    {15, 1152}, {15, 1153 + 600}, {15, 5040}, {15, 6174},
      {15, 6250}, {5, 6251},  {5, 6762},        {0, 6250},
  };
  for (const Case& c : cases) {
    const Loaded l = load(FileImage(c.revision, c.size));
    EXPECT_EQ(l.result, 0) << c.revision << " " << c.size;
    EXPECT_EQ(l.code, 3) << c.revision << " " << c.size;
  }
}

TEST(PresetFile, FieldsComeFromTheirFileOffsets) {
  // Each value is written by raw offset and read back by field name, so a moved or resized field
  // breaks the match. Touching the first or last element of several arrays pins their extent as
  // well. The values avoid those a load replaces, such as a tempo of 0 or an envelope level of 1.
  FileImage image(15);
  image.put16(FileImage::generator(0, 0), -3);  // lfoDepth
  image.put16(FileImage::generator(2, 4), 1234);
  image.bytes[FileImage::generator(3, 20)] = 'Z';
  image.put16(FileImage::generator(3, 284), 77);  // genSpare[14]
  image.put16(FileImage::envelope(0, 0), 11);
  image.put16(FileImage::envelope(2, 598), 22);           // times[299]
  image.put16(FileImage::envelope(1, 600 + 2 * 17), 33);  // levels[17]
  image.put16(FileImage::envelope(2, 1200), 44);
  image.put16(FileImage::envelope(2, 1264), 55);  // envSpare[31]
  image.put16(kvtest::kFilter, 200);
  image.put16(kvtest::kFilter + 28, 5);   // fixedSecondDamping
  image.put16(kvtest::kFilter + 88, 66);  // filtSpare[29]
  image.put16(kvtest::kEffects + 4, 300);
  image.put16(kvtest::kEffects + 32, 9);  // fxFilterType
  image.put16(kvtest::kSequence, 4);
  image.put16(kvtest::kSequence + 2 + 2 * 127, 70);    // notes[127]
  image.put16(kvtest::kSequence + 258, 2);             // slide[0]
  image.put16(kvtest::kSequence + 514 + 2 * 5, 1);     // accent[5]
  image.put16(kvtest::kSequence + 774 + 4, 8);         // followSequence[2]
  image.put16(kvtest::kSequence + 782, 3);             // retriggerAmpEnv
  image.put16(kvtest::kSequence + 784 + 2 * 127, 99);  // stepSpare[127]
  image.put16(kvtest::kKey, -2);
  image.put16(6177, 8787);
  image.put16(6185, 0);
  image.put16(kvtest::kTempo, 140);
  image.put16(6189, 1);
  image.put16(6191, 4);
  image.put16(6193, 500);
  image.put16(kvtest::kRenderOptions, 0xfffe);
  image.bytes[kvtest::kExtraBytesA + 7] = 0xab;
  image.put16(kvtest::kExtraWord, -9);
  image.bytes[kvtest::kExtraBlock + 27] = 0xcd;
  // Six bytes include the terminator, so the string ends there, while the byte set at the very end
  // shows that all 512 bytes are carried over, not just the text.
  std::memcpy(image.bytes.data() + kvtest::kComment, "hello", 6);
  image.bytes[kvtest::kFullSize - 1] = 'x';

  const Loaded l = load(image);
  ASSERT_EQ(l.result, 1);
  EXPECT_EQ(l.code, 0);
  const Preset& p = l.preset;
  EXPECT_EQ(p.generators[0].lfoDepth, -3);
  EXPECT_EQ(p.generators[2].tune, 1234);
  EXPECT_EQ(p.generators[3].waveName[0], 'Z');
  EXPECT_EQ(p.generators[3].genSpare[14], 77);
  EXPECT_EQ(p.envelopes[0].times[0], 11);
  EXPECT_EQ(p.envelopes[2].times[299], 22);
  EXPECT_EQ(p.envelopes[1].levels[17], 33);
  EXPECT_EQ(p.envelopes[2].off, 44);
  EXPECT_EQ(p.envelopes[2].envSpare[31], 55);
  EXPECT_EQ(p.filter.cutoff, 200);
  EXPECT_EQ(p.filter.fixedSecondDamping, 5);
  EXPECT_EQ(p.filter.filtSpare[29], 66);
  EXPECT_EQ(p.effects.fxDelay, 300);
  EXPECT_EQ(p.effects.fxFilterType, 9);
  EXPECT_EQ(p.sequenceOff, 4);
  EXPECT_EQ(p.sequenceOn, 0);
  EXPECT_EQ(p.notes[0], 0);
  EXPECT_EQ(p.notes[127], 70);
  EXPECT_EQ(p.slide[0], 2);
  EXPECT_EQ(p.accent[5], 1);
  EXPECT_EQ(p.followSequence[2], 8);
  EXPECT_EQ(p.retriggerAmpEnv, 3);
  EXPECT_EQ(p.stepSpare[127], 99);
  EXPECT_EQ(p.key, -2);
  EXPECT_EQ(p.filterMode, 8787);
  EXPECT_EQ(p.spareWord, 0);
  EXPECT_EQ(p.outputGain, 0);
  EXPECT_EQ(p.tempo, 140);
  EXPECT_EQ(p.freeRunPhase, 1);
  EXPECT_EQ(p.repeatCount, 4);
  EXPECT_EQ(p.tailTicks, 500);
  EXPECT_EQ(p.renderOptions, 0xfffe);
  EXPECT_EQ(p.extraBytesA[7], 0xab);
  EXPECT_EQ(p.extraWord, -9);
  EXPECT_EQ(p.extraBlock[27], 0xcd);
  EXPECT_STREQ(p.comment, "hello");
  EXPECT_EQ(p.comment[511], 'x');
}

// Fills every byte, then makes the few values a load would change neutral.
FileImage scrambled(int16_t revision) {
  FileImage image(revision);
  uint32_t state = 12345;
  // Starting at 9 leaves the header intact. The byte is taken from bits 16 to 23 because the
  // lowest bits of such a generator repeat after very few steps.
  for (size_t i = 9; i < image.bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    image.bytes[i] = static_cast<uint8_t>(state >> 16);
  }
  // A random tempo of 0 would load as 120, and a random level of 1 would load as 0; either would
  // break the byte comparison. Level 299 keeps its random value because the load leaves the last
  // breakpoint alone.
  image.put16(kvtest::kTempo, 133);
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 299; ++j) {
      image.put16(FileImage::envelope(k, 600 + 2 * j), 2);
    }
  }
  return image;
}

TEST(PresetFile, CurrentRevisionRoundTripsByteForByte) {
  // Revision 15 is the first that no migration touches. Later ones, up to the largest 16-bit
  // value, must load and save unchanged too.
  for (int16_t revision : std::initializer_list<int16_t>{15, 16, 32767}) {
    const FileImage image = scrambled(revision);
    const Loaded l = load(image);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.preset.fileImage(2, revision), image.bytes) << revision;
    EXPECT_EQ(l.preset.sequenceOn, l.preset.sequenceOff == 0 ? 1 : 0);
  }
}

TEST(PresetFile, ExtraBytesAfterTheEndAreIgnored) {
  const FileImage image = scrambled(15);
  FileImage longer = image;
  longer.bytes.resize(image.bytes.size() + 1000, 0xee);
  const Loaded a = load(image);
  const Loaded b = load(longer);
  ASSERT_EQ(b.result, 1);
  EXPECT_EQ(b.code, 0);
  // Comparing whole records also covers derived fields such as sequenceOn, which are not part of
  // the file.
  EXPECT_EQ(std::memcmp(&a.preset, &b.preset, sizeof(Preset)), 0);
}

// A revision-0 file has no comment block and takes every migration.
TEST(PresetFile, RevisionZeroTakesEveryMigration) {
  for (int16_t revision : std::initializer_list<int16_t>{0, -5}) {
    FileImage image(revision, 6251);
    image.put16(FileImage::generator(1, 4), 10);
    image.put16(FileImage::generator(2, 4), 10);
    image.put16(kvtest::kFilter + 14, 0);   // drive
    image.put16(kvtest::kFilter + 18, 1);   // saturate
    image.put16(kvtest::kFilter + 26, 7);   // outputLevel
    image.put16(kvtest::kFilter + 28, 5);   // fixedSecondDamping
    image.put16(kvtest::kEffects + 0, 40);  // fxMix
    image.put16(kvtest::kEffects + 2, 20);  // fxLegacyBalance
    std::memset(image.bytes.data() + kvtest::kExtraBytesA, 9, 8);
    std::memset(image.bytes.data() + kvtest::kExtraBytesB, 9, 8);
    image.put16(kvtest::kExtraWord, 7);
    std::memset(image.bytes.data() + kvtest::kExtraLevels, 3, 8);

    // Bytes after 6251 are not taken as a comment at revision 0 or below, so the 'c' filling must
    // not reach the record.
    FileImage withComment = image;
    withComment.bytes.resize(kvtest::kFullSize, 'c');
    for (const FileImage* file : {&image, &withComment}) {
      const Loaded l = load(*file);
      ASSERT_EQ(l.result, 1) << revision;
      const Preset& p = l.preset;
      EXPECT_EQ(p.comment[0], 0);
      EXPECT_EQ(p.generators[1].tune, 14);
      EXPECT_EQ(p.generators[2].tune, 6);
      EXPECT_EQ(p.filter.drive, 3);
      EXPECT_EQ(p.filter.outputLevel, 100);
      EXPECT_EQ(p.filter.fixedSecondDamping, 0);
      EXPECT_EQ(p.effects.fxMix, 75);
      EXPECT_EQ(p.effects.fxLegacyBalance, 20);
      // Only the first byte of each of these two blocks is replaced, A's with 1 and B's with 0;
      // the nines show that the other seven survive. The levels block is overwritten whole.
      const uint8_t extraA[8] = {1, 9, 9, 9, 9, 9, 9, 9};
      const uint8_t extraB[8] = {0, 9, 9, 9, 9, 9, 9, 9};
      const uint8_t levels[8] = {100, 100, 100, 100, 100, 100, 100, 100};
      EXPECT_EQ(std::memcmp(p.extraBytesA, extraA, 8), 0);
      EXPECT_EQ(std::memcmp(p.extraBytesB, extraB, 8), 0);
      EXPECT_EQ(std::memcmp(p.extraLevels, levels, 8), 0);
      EXPECT_EQ(p.extraWord, 2);
    }

    // The writer gives the same 6251-byte layout back, migrated.
    FileImage migrated = image;
    migrated.put16(FileImage::generator(1, 4), 14);
    migrated.put16(FileImage::generator(2, 4), 6);
    migrated.put16(kvtest::kFilter + 14, 3);
    migrated.put16(kvtest::kFilter + 26, 100);
    migrated.put16(kvtest::kFilter + 28, 0);
    migrated.put16(kvtest::kEffects + 0, 75);
    migrated.bytes[kvtest::kExtraBytesA] = 1;
    migrated.bytes[kvtest::kExtraBytesB] = 0;
    migrated.put16(kvtest::kExtraWord, 2);
    std::memset(migrated.bytes.data() + kvtest::kExtraLevels, 100, 8);
    // Migration happens during the load, and the writer stores the record as it stands under the
    // revision it is given. The expected bytes therefore hold new values beneath the old revision
    // number.
    EXPECT_EQ(load(image).preset.fileImage(2, revision), migrated.bytes);
  }
}

// Each migration applies exactly below its revision.
TEST(PresetFile, MigrationsStopAtTheirRevision) {
  // The list holds the revision on each side of every limit: 1 and 2 for the output level, 2 and 3
  // for the mix, 3 and 4 for the drive, 6 and 7 for the tune, 14 and 15 for damping and the extra
  // word. Revision 3, for example, keeps level 7 and mix 40 but still gets drive 3 and tune 14.
  for (int16_t revision : std::initializer_list<int16_t>{1, 2, 3, 4, 6, 7, 14, 15}) {
    FileImage image(revision);
    image.put16(FileImage::generator(1, 4), 10);
    image.put16(kvtest::kFilter + 18, 1);
    image.put16(kvtest::kFilter + 26, 7);
    image.put16(kvtest::kFilter + 28, 5);
    image.put16(kvtest::kEffects + 0, 40);
    image.put16(kvtest::kEffects + 2, 20);
    image.put16(kvtest::kExtraWord, 7);
    std::memcpy(image.bytes.data() + kvtest::kComment, "kept", 5);
    const Loaded l = load(image);
    ASSERT_EQ(l.result, 1) << revision;
    const Preset& p = l.preset;
    EXPECT_STREQ(p.comment, "kept") << revision;
    EXPECT_EQ(p.filter.outputLevel, revision < 2 ? 100 : 7) << revision;
    EXPECT_EQ(p.effects.fxMix, revision < 3 ? 75 : 40) << revision;
    EXPECT_EQ(p.filter.drive, revision < 4 ? 3 : 0) << revision;
    EXPECT_EQ(p.generators[1].tune, revision < 7 ? 14 : 10) << revision;
    EXPECT_EQ(p.filter.fixedSecondDamping, revision < 15 ? 0 : 5) << revision;
    EXPECT_EQ(p.extraWord, revision < 15 ? 2 : 7) << revision;
  }
}

TEST(PresetFile, MixMigrationCases) {
  struct Case {
    int16_t a, b, mix;
  };
  // The expected mixes fit two integer formulas. When a is positive and above b it is 50 + 50 * (a
  // - b) / a, so 30 and 10 give 50 + 1000 / 30 = 83. Otherwise it is 50 * a / b, so 20 and 40 give
  // 25, and a zero b gives 50. Results are cut to 16 bits: 1638500 - 25 * 65536 = 100.
  const Case cases[] = {
      {40, 20, 75}, {20, 40, 25},         {0, 0, 50},       {0, -5, 0}, {30, 10, 83},
      {-5, 0, 50},  {-32768, 32767, -50}, {1, -32768, 100},  // 1 638 500 keeps its low 16 bits
  };
  for (const Case& c : cases) {
    FileImage image(2);
    image.put16(kvtest::kEffects + 0, c.a);
    image.put16(kvtest::kEffects + 2, c.b);
    const Loaded l = load(image);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.preset.effects.fxMix, c.mix) << c.a << " " << c.b;
    EXPECT_EQ(l.preset.effects.fxLegacyBalance, c.b);
  }
}

TEST(PresetFile, DriveMigrationNeedsSaturateAndNoDrive) {
  struct Case {
    int16_t saturate, drive, expected;
  };
  // Any nonzero saturate counts, including -1, and a drive that is already set is kept.
  for (const Case& c : {Case{1, 0, 3}, Case{1, 2, 2}, Case{0, 0, 0}, Case{-1, 0, 3}}) {
    FileImage image(3);
    image.put16(kvtest::kFilter + 14, c.drive);
    image.put16(kvtest::kFilter + 18, c.saturate);
    EXPECT_EQ(load(image).preset.filter.drive, c.expected) << c.saturate << " " << c.drive;
  }
}

TEST(PresetFile, TuneMigrationWrapsIn16Bits) {
  FileImage image(6);
  image.put16(FileImage::generator(1, 4), 32767);
  image.put16(FileImage::generator(2, 4), -32768);
  const Loaded l = load(image);
  // Generator 1 goes up by 4 and generator 2 down by 4, wrapping at the ends: 32767 + 4 becomes
  // -32765 and -32768 - 4 becomes 32764. Generators 0 and 3 are not shifted.
  EXPECT_EQ(l.preset.generators[1].tune, -32765);
  EXPECT_EQ(l.preset.generators[2].tune, 32764);
  EXPECT_EQ(l.preset.generators[0].tune, 0);
  EXPECT_EQ(l.preset.generators[3].tune, 0);
}

TEST(PresetFile, StoredTempoZeroLoadsAs120) {
  for (int16_t stored : std::initializer_list<int16_t>{0, 1, 90, -7}) {
    FileImage image(15);
    image.put16(kvtest::kTempo, stored);
    // Zero alone is replaced; a negative tempo such as -7 passes through as stored.
    EXPECT_EQ(load(image).preset.tempo, stored == 0 ? 120 : stored);
  }
}

TEST(PresetFile, LevelOneClearedExceptAtTheLastBreakpoint) {
  FileImage image(15);
  for (int k = 0; k < 3; ++k) {
    image.put16(FileImage::envelope(k, 600 + 2 * 0), 1);
    image.put16(FileImage::envelope(k, 600 + 2 * 298), 1);
    image.put16(FileImage::envelope(k, 600 + 2 * 299), 1);
    // 257 has a low byte of 1, so it survives only if the whole 16-bit word is compared.
    image.put16(FileImage::envelope(k, 600 + 2 * 5), 257);
    image.put16(FileImage::envelope(k, 2 * 7), 1);  // times are not touched
  }
  const Loaded l = load(image);
  ASSERT_EQ(l.result, 1);
  for (int k = 0; k < 3; ++k) {
    const kv::EnvelopeSettings& e = l.preset.envelopes[k];
    EXPECT_EQ(e.levels[0], 0) << k;
    EXPECT_EQ(e.levels[298], 0) << k;
    EXPECT_EQ(e.levels[299], 1) << k;
    EXPECT_EQ(e.levels[5], 257) << k;
    EXPECT_EQ(e.times[7], 1) << k;
  }
}

TEST(PresetFile, SequenceOnFollowsSequenceOff) {
  for (int16_t off : std::initializer_list<int16_t>{0, 1, -1}) {
    FileImage image(15);
    image.put16(kvtest::kSequence, off);
    // The flag is derived on load, and any nonzero sequenceOff, negative ones included, turns it
    // off.
    EXPECT_EQ(load(image).preset.sequenceOn, off == 0 ? 1 : 0) << off;
  }
}

TEST(PresetFile, WriterSizesAndSaveLoad) {
  Preset p;
  p.tempo = 100;
  p.notes[40] = 33;
  std::strcpy(p.comment, "note");
  EXPECT_EQ(p.fileImage(2, 15).size(), 6763u);
  EXPECT_EQ(p.fileImage(2, 0).size(), 6251u);
  EXPECT_EQ(p.fileImage(2, -1).size(), 6251u);

  TempFile file(kvtest::tempPath("saved"));
  ASSERT_EQ(p.saveToFile(file.c_str(), 2, 15), 1);
  Preset q;
  ASSERT_EQ(q.loadFromFile(file.c_str()), 1);
  EXPECT_EQ(q.fileImage(2, 15), p.fileImage(2, 15));
  EXPECT_EQ(q.sequenceOn, 1);
  // Saving does not create missing folders; it reports 0 instead.
  EXPECT_EQ(p.saveToFile((kvtest::tempPath("dir") + "/missing/x.syn").c_str(), 2, 15), 0);
}

}  // namespace
