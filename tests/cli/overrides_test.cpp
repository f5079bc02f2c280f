// `--set`, `preset set` and `preset diff`: fields by their JSON paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// Four changes reach the tool by three routes: `render --set`, `preset set`, and `preset build
// --set` on top of JSON. Each result must match one reference, the same preset changed through the
// struct and saved as expected.syn.
TEST(ToolSet, RendersAndWritesTheFieldsGiven) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  // Source and reference are saved with the same last two arguments, so the byte comparisons below
  // can differ only by the fields. The last one is the revision: ToolDiff saves with 15 and 14 and
  // reads back "revision: 15 -> 14".
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  kv::Preset changed = audiblePreset(0);
  changed.filter.cutoff = 40;
  changed.generators[0].tune = -1200;
  changed.repeatCount = 2;
  changed.effects.fxBypass = 1;
  ASSERT_EQ(changed.saveToFile(dir.path("expected.syn").c_str(), 2, 15), 1);
  // Kept as a list because `render` and `preset build` take the very same options; `preset set`
  // takes the settings bare.
  const std::vector<std::string> sets = {
      "--set", "filter.cutoff=40", "--set", "generators[0].tune=-1200",
      "--set", "repeatCount=2",    "--set", "effects.fxBypass=1"};
  std::vector<std::string> args = {"render", preset, "-o", dir.path("x.raw")};
  args.insert(args.end(), sets.begin(), sets.end());
  ToolRun run = runTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  // The reference file is rendered through the library, not by a second run of the tool. The .raw
  // output must equal that buffer byte for byte, so it can carry no header.
  const LibraryRender expected = renderInFreshProcess(dir.path("expected.syn"));
  EXPECT_EQ(readBytes(dir.path("x.raw")), expected.buffer);

  // The index is written `generators.0` here and `generators[0]` in the list above; both spellings
  // must reach the same entry.
  run = runTool({"preset", "set", preset, "filter.cutoff=40", "generators.0.tune=-1200",
                 "repeatCount=2", "effects.fxBypass=1", "-o", dir.path("set.syn")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readBytes(dir.path("set.syn")), readBytes(dir.path("expected.syn")));

  // A round trip through JSON: what `show` prints for the unchanged preset is built again with the
  // settings applied. Equal bytes also mean that no stored field is lost or altered on the way
  // through the text.
  run = runTool({"preset", "show", preset});
  writeText(dir.path("bass.json"), run.out);
  args = {"preset", "build", dir.path("bass.json"), "-o", dir.path("built.syn")};
  args.insert(args.end(), sets.begin(), sets.end());
  run = runTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readBytes(dir.path("built.syn")), readBytes(dir.path("expected.syn")));
}

TEST(ToolSet, BadFieldsAreRefusedBeforeAnythingIsWritten) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  struct Case {
    const char* setting;
    // Looked for anywhere in stderr, so an entry may give only the part that matters and leave out
    // the prefix.
    const char* message;
  };
  // Several values sit just past a limit: notes[128] after 127, tempo 32768 after 32767,
  // renderOptions -1 below 0, and C#9, which is 9 * 12 + 1 = 109 after 108. A cutoff of 40000 does
  // not fit its field at all and is refused, while 300 fits and only warns in the next test.
  const Case cases[] = {
      {"filter.cutof=3",
       "kv2wav: unknown field \"filter.cutof\"; did you mean \"filter.cutoff\"?\n"},
      {"generators.7.tune=1", "kv2wav: generators.7.tune: generators has entries 0 to 3\n"},
      {"notes[128]=1", "kv2wav: notes[128]: notes has entries 0 to 127\n"},
      {"tempo=32768", "tempo: 32768 is out of range -32768..32767"},
      {"filter.cutoff=40000",
       "filter.cutoff: 40000 is out of range -32768..32767; the useful range is 0..255"},
      {"key=C#9", "a note number 0 to 108 or a name from C0 to C9 (C4, F#2, Eb3), not C#9"},
      {"renderOptions=-1", "renderOptions: -1 is out of range 0..65535"},
      {"tempo=1.5", "tempo: expected an integer, got a fraction"},
      {"tempo=fast", "tempo: expected an integer"},
      {"tempo", "expected FIELD=VALUE"},
      {"=3", "expected FIELD=VALUE"},
  };
  for (const Case& c : cases) {
    // The first element spells out its type so that the loop can deduce what the braced list
    // holds; the second, a bare list, is then converted to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", preset, "-o", dir.path("x.wav"), "--set", c.setting},
          {"preset", "set", preset, c.setting, "-o", dir.path("x.syn")}}) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 2) << c.setting << "\n" << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.setting << "\n" << run.err;
    }
    // Tested after both commands have run, so neither may leave even an empty or partial output
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.wav"))) << c.setting;
    EXPECT_FALSE(std::filesystem::exists(dir.path("x.syn"))) << c.setting;
  }
}

// A value that fits its field but lies outside the useful range is stored as given, not clamped:
// the tool warns, ends with 0, and the file holds 300 and -5.
TEST(ToolSet, ValuesBeyondTheUsefulRangeAreWrittenWithAWarning) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  kv::Preset changed = audiblePreset(0);
  changed.filter.cutoff = 300;
  changed.tempo = -5;
  // C4 on the command line is 4 * 12 = 48 here.
  changed.key = 48;
  ASSERT_EQ(changed.saveToFile(dir.path("expected.syn").c_str(), 2, 15), 1);
  ToolRun run = runTool({"preset", "set", preset, "filter.cutoff=300", "tempo=-5", "key=C4", "-o",
                         dir.path("set.syn")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole of stderr is compared, so the warnings come one per field in the order of the
  // settings, and key=C4 adds none.
  EXPECT_EQ(run.err,
            "kv2wav: warning: filter.cutoff: 300 is beyond the useful range 0..255; the voice "
            "filter clamps it\n"
            "kv2wav: warning: tempo: -5 is beyond the useful range 1..32767; a stored 0 plays at "
            "120, and nothing below renders\n");
  EXPECT_EQ(readBytes(dir.path("set.syn")), readBytes(dir.path("expected.syn")));

  // `--quiet` must not silence the warning. Only the cutoff is set, because a render refuses the
  // tempo of -5 that `preset set` accepts.
  run =
      runTool({"render", preset, "-o", dir.path("x.raw"), "--quiet", "--set", "filter.cutoff=300"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: filter.cutoff: 300 is beyond the useful range"),
            std::string::npos)
      << run.err;
  // Starts again from the base preset, since `changed` still holds the tempo and key of the first
  // half, which this render was not given.
  changed = audiblePreset(0);
  changed.filter.cutoff = 300;
  ASSERT_EQ(changed.saveToFile(dir.path("cutoff.syn").c_str(), 2, 15), 1);
  EXPECT_EQ(readBytes(dir.path("x.raw")), renderInFreshProcess(dir.path("cutoff.syn")).buffer);
}

// The fields a render's request also sets take, with --set, what --tempo and
// --key take: refused as usage before anything renders.
TEST(ToolSet, ARendersTempoAndKeyAreCheckedWhenTheSettingIsRead) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  struct Case {
    const char* setting;
    const char* message;
  };
  // Stricter than `preset set`, which writes tempo=-5 with a warning. These messages are compared
  // whole and quote the setting as typed, so `render` and `measure` must word them alike.
  const Case cases[] = {
      {"tempo=-5",
       "kv2wav: --set tempo=-5: a render takes a tempo of 1 to 32767 beats per minute, as "
       "--tempo does\n"},
      {"tempo=0",
       "kv2wav: --set tempo=0: a render takes a tempo of 1 to 32767 beats per minute, as --tempo "
       "does\n"},
      {"key=109",
       "kv2wav: --set key=109: a note number 0 to 108 or a name from C0 to C9 (C4, F#2, Eb3), not "
       "109\n"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", preset, "-o", dir.path("x.wav"), "--set", c.setting},
          {"measure", preset, "--set", c.setting}}) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 2) << args[0] << " " << c.setting;
      EXPECT_EQ(run.err, c.message) << args[0];
      EXPECT_TRUE(run.out.empty());
      EXPECT_FALSE(std::filesystem::exists(dir.path("x.wav")));
    }
  }
  // The counterpart to the refusals: a key within 0 to 108, given by name, passes the same check
  // and renders.
  const ToolRun run = runTool({"render", preset, "-o", dir.path("x.raw"), "--set", "key=C4"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// The exit status tells the outcomes apart: 0 for equal files, 1 for differences, 2 when a file
// cannot be read.
TEST(ToolDiff, OneLinePerFieldThatDiffers) {
  Scratch dir;
  kv::Preset a = audiblePreset(0);
  kv::Preset b = a;
  // The changes cover a nested field, an array entry, a field inside an array entry and a string,
  // so each shape of path is printed once.
  b.filter.cutoff = 41;
  b.notes[100] = 7;
  b.generators[2].tune = -5;
  std::strcpy(b.comment, "other");
  ASSERT_EQ(a.saveToFile(dir.path("a.syn").c_str(), 2, 15), 1);
  // Saved as revision 14, which shows up as a difference of its own although no field of the
  // struct holds it here.
  ASSERT_EQ(b.saveToFile(dir.path("b.syn").c_str(), 2, 14), 1);
  ToolRun run = runTool({"preset", "diff", dir.path("a.syn"), dir.path("b.syn")});
  EXPECT_EQ(run.status, 1);
  // The lines keep a fixed order, not that of the assignments above: the generator comes before
  // the filter although it was changed later. Indexes are printed with dots, a form `preset set`
  // also reads.
  EXPECT_EQ(run.out,
            "revision: 15 -> 14\n"
            "generators.2.tune: 0 -> -5\n"
            "filter.cutoff: 90 -> 41\n"
            "notes.100: 0 -> 7\n"
            "comment: \"\" -> \"other\"\n");
  run = runTool({"preset", "diff", dir.path("a.syn"), dir.path("a.syn")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  run = runTool({"preset", "diff", dir.path("a.syn"), dir.path("none.syn")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("none.syn: cannot be opened"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kvtest
