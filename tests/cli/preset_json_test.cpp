// preset show / preset build: byte-for-byte round trips and the fill of
// hand-written JSON.
#include "presetio/preset_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// Checks that a preset survives the way from bytes to JSON and back, and that JSON written by hand
// is completed with known defaults. roundTrip() feeds an image to preset show and its output to
// preset build, so the result can be compared with the image byte for byte. build() sends JSON
// through standard input instead, and filled() gives the record its result is measured against.
// randomImage() makes the images: a nine-byte header with a chosen version and revision, then
// non-zero noise, so size must be at least 9.
std::vector<uint8_t> randomImage(int16_t version, int16_t revision, size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(rng() % 255 + 1);  // no zero byte anywhere
  }
  const char magic[] = "SYNTH";
  // Copies the five letters without the terminating zero.
  std::copy(magic, magic + 5, bytes.begin());
  // Version and revision are stored low byte first; a version of -2 is 0xFFFE and becomes FE FF.
  bytes[5] = static_cast<uint8_t>(version & 0xff);
  bytes[6] = static_cast<uint8_t>((version >> 8) & 0xff);
  bytes[7] = static_cast<uint8_t>(revision & 0xff);
  bytes[8] = static_cast<uint8_t>((revision >> 8) & 0xff);
  return bytes;
}

// show, then build from what show printed.
std::vector<uint8_t> roundTrip(const Scratch& dir, const std::vector<uint8_t>& image,
                               std::string* json = nullptr) {
  // The file names are fixed, so a second call with the same Scratch overwrites the files of the
  // first.
  writeBytes(dir.path("in.syn"), image);
  const ToolRun show = runTool({"preset", "show", dir.path("in.syn")});
  EXPECT_EQ(show.status, 0) << show.err;
  writeText(dir.path("in.json"), show.out);
  const ToolRun build =
      runTool({"preset", "build", dir.path("in.json"), "-o", dir.path("out.syn")});
  EXPECT_EQ(build.status, 0) << build.err;
  if (json != nullptr) {
    *json = show.out;
  }
  return readBytes(dir.path("out.syn"));
}

TEST(PresetJson, EveryStoredByteComesBack) {
  struct Case {
    int16_t revision;
    size_t size;
  };
  // Non-zero bytes everywhere: carried fields, text after its terminator
  // (there is none), invalid UTF-8, levels of 1, a stored tempo of 0 aside.
  for (const Case c :
       {Case{0, 6251}, Case{15, 6763}, Case{5, 6763}, Case{-7, 6251}, Case{32767, 6763}}) {
    Scratch dir;
    // Seeding with the size makes a failing image come out the same on the next run.
    const std::vector<uint8_t> image =
        randomImage(2, c.revision, c.size, static_cast<unsigned>(c.size));
    EXPECT_EQ(roundTrip(dir, image), image) << "revision " << c.revision;
  }
}

TEST(PresetJson, MigratedValuesAreNotWrittenBack) {
  // Stored values that the reader would change: level 1, tempo 0, fixed
  // damping and the fxMix balance of an old revision.
  kv::Preset p;
  p.envelopes[0].levels[5] = 1;
  p.tempo = 0;
  p.filter.fixedSecondDamping = 3;
  p.effects.fxLegacyBalance = 20;
  p.generators[1].tune = 9;
  Scratch dir;
  const std::vector<uint8_t> image = p.fileImage(2, 1);
  // show has to print the values as stored. If it printed them as the reader changes them, build
  // would write those and the images would differ.
  EXPECT_EQ(roundTrip(dir, image), image);
}

TEST(PresetJson, OlderVersionsKeepTheirWholeBody) {
  for (int16_t version : {int16_t{1}, int16_t{0}, int16_t{-2}}) {
    // 9 is the bare header with no body at all, 10 adds a single byte, and 7000 is longer than a
    // complete version 2 image.
    for (size_t size : {size_t{9}, size_t{10}, size_t{7000}}) {
      Scratch dir;
      const std::vector<uint8_t> image = randomImage(version, 3, size, static_cast<unsigned>(size));
      EXPECT_EQ(roundTrip(dir, image), image) << "version " << version << ", " << size;
    }
  }
}

TEST(PresetJson, TextsAreStringsWhenTheyCanBeAndBytesOtherwise) {
  kv::Preset p;
  // Holds quotes, a line break, a tab and a two-byte UTF-8 letter, which have to pass through JSON
  // escaping unchanged.
  const std::string comment = "Acid \"303\"\n\tline \xc3\xbc";
  std::copy(comment.begin(), comment.end(), p.comment);
  p.generators[1].waveName[0] = 'S';
  p.generators[1].waveName[1] = 0;
  // A plain string would end at the terminator and lose this byte, so the field must be shown as
  // an array. It runs to the last non-zero byte: index 150 gives 151 entries.
  p.generators[1].waveName[150] = 7;                      // a byte after the terminator
  p.generators[2].waveName[0] = static_cast<char>(0xff);  // not UTF-8
  Scratch dir;
  std::string shown;
  const std::vector<uint8_t> image = p.fileImage(2, 15);
  EXPECT_EQ(roundTrip(dir, image, &shown), image);
  const kv::presetio::Json json = kv::presetio::parseJson(shown);
  EXPECT_EQ(json["comment"], comment);
  EXPECT_EQ(json["generators"][0]["waveName"], "NA");
  EXPECT_TRUE(json["generators"][1]["waveName"].is_array());
  EXPECT_EQ(json["generators"][1]["waveName"].size(), 151u);
  // The default text is "NA"; its first letter was replaced by 0xff, so 255 and the 'A' (65)
  // remain.
  EXPECT_EQ(json["generators"][2]["waveName"], kv::presetio::Json::array({255, 65}));
}

TEST(PresetJson, BytesAfterTheLastBlockAreLeftOutWithANote) {
  Scratch dir;
  std::vector<uint8_t> image = kv::Preset().fileImage(2, 15);
  // Copied before the three bytes are added, since the rebuilt file must end where the last block
  // does.
  const std::vector<uint8_t> expected = image;
  image.insert(image.end(), {1, 2, 3});
  writeBytes(dir.path("in.syn"), image);
  const ToolRun show = runTool({"preset", "show", dir.path("in.syn")});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.err.find("3 bytes after the last block"), std::string::npos) << show.err;
  EXPECT_EQ(roundTrip(dir, image), expected);
}

// The record a hand-written JSON starts from.
kv::Preset filled() {
  // Starts from the defaults of kv::Preset and changes only what build fills in differently: -1 in
  // each note, and a tempo of 120.
  kv::Preset p;
  std::fill(std::begin(p.notes), std::end(p.notes), int16_t{-1});
  p.tempo = 120;
  return p;
}

// The "-" makes the tool read the JSON from standard input. The result stays in out.syn, where a
// test can load it again.
std::vector<uint8_t> build(const Scratch& dir, const std::string& json) {
  const ToolRun run = runTool({"preset", "build", "-", "-o", dir.path("out.syn")}, json);
  EXPECT_EQ(run.status, 0) << run.err;
  return readBytes(dir.path("out.syn"));
}

TEST(PresetJson, EmptyJsonGivesTheDefaults) {
  Scratch dir;
  const std::vector<uint8_t> bytes = build(dir, "{}");
  EXPECT_EQ(bytes.size(), 6763u);
  EXPECT_EQ(bytes, filled().fileImage(2, 15));
  // Loading the file through the library shows that the filled-in values also survive the reader.
  kv::Preset loaded;
  ASSERT_EQ(loaded.loadFromFile(dir.path("out.syn").c_str()), 1);
  EXPECT_EQ(loaded.notes[127], -1);
  EXPECT_EQ(loaded.tempo, 120);
  EXPECT_EQ(loaded.generators[2].off, 1);
  EXPECT_EQ(loaded.envelopes[0].times[1], 400);
}

TEST(PresetJson, ShortArraysAndObjectsKeepTheRestAtTheirFill) {
  Scratch dir;
  const std::vector<uint8_t> bytes = build(dir, R"({
    // comments are allowed
    "version": 2, "revision": 9,
    "comment": "short",
    "generators": [{"tune": -3, "waveName": [65, 0, 66]}, {"off": 0}],
    "envelopes": [{"times": [5]}, {"levels": [200]}],
    "filter": {"outputLevel": 100},
    "notes": [40, 41],
    "extraBlock": [9],
    "renderOptions": 65535
  })");
  kv::Preset expected = filled();
  // Six characters: the five letters and the terminator.
  std::copy_n("short", 6, expected.comment);
  expected.generators[0].tune = -3;
  // A text given as bytes replaces the whole field: what follows the listed bytes is zero, not the
  // rest of the default. So [65, 0, 66] gives 'A', 0, 'B' and then zeros.
  std::fill(std::begin(expected.generators[0].waveName), std::end(expected.generators[0].waveName),
            0);
  expected.generators[0].waveName[0] = 'A';
  expected.generators[0].waveName[2] = 'B';
  expected.generators[1].off = 0;
  expected.envelopes[0].times[0] = 5;  // entry 1 keeps its default 400
  expected.envelopes[1].levels[0] = 200;
  expected.filter.outputLevel = 100;
  expected.notes[0] = 40;
  expected.notes[1] = 41;
  expected.extraBlock[0] = 9;
  expected.renderOptions = 65535;
  // The revision comes from the JSON, so the image is made with 9 instead of the default 15.
  EXPECT_EQ(bytes, expected.fileImage(2, 9));
}

TEST(PresetJson, WholeNumbersWrittenWithAFractionOrExponentAreIntegers) {
  Scratch dir;
  // What counts is the value, not the spelling: 6.5535e4 is exactly 65535, the top of its field,
  // 2.55e2 is 255, and -0.0 becomes a plain 0.
  const std::vector<uint8_t> bytes =
      build(dir, R"({"tempo": 1e2, "key": 2.0, "notes": [3E1, -4.0e1], "renderOptions": 6.5535e4,
               "extraBlock": [2.55e2], "filter": {"cutoff": -0.0}})");
  kv::Preset expected = filled();
  expected.tempo = 100;
  expected.key = 2;
  expected.notes[0] = 30;
  expected.notes[1] = -40;
  expected.renderOptions = 65535;
  expected.extraBlock[0] = 255;
  expected.filter.cutoff = 0;
  EXPECT_EQ(bytes, expected.fileImage(2, 15));
}

TEST(PresetJson, RevisionZeroHasNoCommentBlock) {
  Scratch dir;
  // 512 bytes shorter than the 6763 of the default revision, which does have the comment block.
  EXPECT_EQ(build(dir, R"({"revision": 0})").size(), 6251u);
  const ToolRun run = runTool({"preset", "build", "-", "-o", dir.path("x.syn")},
                              R"({"revision": 0, "comment": "x"})");
  // A comment that cannot be stored makes the build fail instead of being dropped without a word.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no comment block"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kvtest
