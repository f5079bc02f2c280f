// Every refusal names the file and the reason, exits with status 1 and
// leaves no output behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// One refused document. json becomes the whole text of the input file, and message is searched for
// anywhere in standard error, so a row may hold just the telling part: "tempo: -32769 is out of
// range" leaves out the limits that the row before it spells out.
struct JsonCase {
  const char* json;
  const char* message;
};

// Each document goes through the same bad.json and would be built to the same out.syn. Status,
// file name, reason and missing output are separate EXPECT checks, so one wrong row does not hide
// the rows after it.
TEST(ToolErrors, BadJsonIsRefused) {
  // The numeric rows separate value from notation: 1e5 is a whole number, 100000, and fails on
  // range, while 1.255e2 is 125.5 and fails as a fraction. 99999999999999999999 does not fit in 64
  // bits, so its message shows the value rounded to a double, 100000000000000000000. Nested rows
  // pin the path in the message, such as envelopes[1].levels[1], with indexes from 0.
  const JsonCase cases[] = {
      {"{\"key\": 12", "malformed JSON"},
      {"[1, 2]", "expected a JSON object at the top"},
      {R"({"key": "C1"})", "key: expected an integer, got string"},
      {R"({"key": 1.5})", "key: expected an integer, got a fraction"},
      {R"({"key": true})", "key: expected an integer, got boolean"},
      {R"({"tempo": 32768})", "tempo: 32768 is out of range -32768..32767"},
      {R"({"tempo": -32769})", "tempo: -32769 is out of range"},
      {R"({"tempo": 1e5})", "tempo: 100000 is out of range -32768..32767"},
      {R"({"tempo": 99999999999999999999})", "tempo: 100000000000000000000 is out of range"},
      {R"({"tempo": -99999999999999999999})", "tempo: -100000000000000000000 is out of range"},
      {R"({"tempo": 1e300})", "tempo: 1e+300 is out of range"},
      {R"({"tempo": 1.255e2})", "tempo: expected an integer, got a fraction"},
      {R"({"notes": 1e3})", "notes: expected an array, got number"},
      {R"({"renderOptions": -1})", "renderOptions: -1 is out of range 0..65535"},
      {R"({"filter": {"cutof": 3}})",
       "unknown key \"filter.cutof\"; did you mean \"filter.cutoff\"?"},
      {R"({"generators": [{"tnue": 3}]})",
       "unknown key \"generators[0].tnue\"; did you mean \"generators[0].tune\"?"},
      {R"({"sequenceOn": 1})", "unknown key \"sequenceOn\""},
      {R"({"filter": 3})", "filter: expected an object, got number"},
      {R"({"notes": 3})", "notes: expected an array, got number"},
      {R"({"notes": [1, "x"]})", "notes[1]: expected an integer, got string"},
      {R"({"followSequence": [1, 1, 1, 1]})", "followSequence: has 4 entries; at most 3"},
      {R"({"generators": [{}, {}, {}, {}, {}]})", "generators: has 5 entries; at most 4"},
      {R"({"generators": [{"tune": 99999}]})", "generators[0].tune: 99999 is out of range"},
      {R"({"envelopes": [{}, {"levels": [0, 70000]}]})", "envelopes[1].levels[1]: 70000"},
      {R"({"extraBytesA": [256]})", "extraBytesA[0]: 256 is out of range 0..255"},
      {R"({"comment": 5})", "comment: expected an array of byte values, got number"},
      {R"({"version": 3})", "version 3 is newer than the library reads (2)"},
      {R"({"version": 1, "key": 3})", "holds only \"legacyBody\""},
      {R"({"version": 1, "legacyBody": "abc"})", "odd number of hex digits"},
      {R"({"legacyBody": "00"})", "belongs only to files of version 0 or 1"},
  };
  // Shared by all rows, so an out.syn left by one of them would also fail the rows after it.
  Scratch dir;
  for (const JsonCase& c : cases) {
    writeText(dir.path("bad.json"), c.json);
    const ToolRun run =
        runTool({"preset", "build", dir.path("bad.json"), "-o", dir.path("out.syn")});
    EXPECT_EQ(run.status, 1) << c.json;
    // The colon and space tie the path to the reason that follows it.
    EXPECT_NE(run.err.find(dir.path("bad.json") + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.json << "\n" << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.syn"))) << c.json;
  }
  // One byte too many: 511 bytes of text fit, so 512 is the shortest comment that must be refused.
  // The JSON arrives on standard input here, named by the - argument, and the second argument of
  // runTool carries it.
  std::string longComment(512, 'x');
  const ToolRun run = runTool({"preset", "build", "-", "-o", dir.path("out.syn")},
                              "{\"comment\": \"" + longComment + "\"}");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("comment: the text has 512 bytes; at most 511 fit"), std::string::npos)
      << run.err;
}

// One file that three commands must refuse. name serves as the file's stem and as the label of a
// failure. message must follow the path and a colon directly, so it has to begin where the tool's
// reason begins.
struct FileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;
};

// Cuts the image of a default preset to size bytes; a size beyond the image would pad it with
// zeros, as resize does. For example, header(2, 7) stops inside the file header, while header(2,
// 5000) gets past it and ends early in what follows.
std::vector<uint8_t> header(int16_t version, size_t size) {
  std::vector<uint8_t> bytes = kv::Preset().fileImage(version, 15);
  bytes.resize(size);
  return bytes;
}

TEST(ToolErrors, FilesThatAreNotPresetsAreRefused) {
  // The magic row differs in its fifth byte from the SYNTH that opens a preset file. It is also
  // just nine bytes long, so its message shows that the signature is judged before the length.
  const FileCase cases[] = {
      {"magic", {'S', 'Y', 'N', 'T', 'X', 2, 0, 15, 0}, "is not a preset file"},
      {"newer", header(3, 6763), "is of a newer file version (3"},
      {"short", header(2, 5000), "ends early (5000 bytes"},
      {"header", header(2, 7), "ends early (inside the header)"},
  };
  for (const FileCase& c : cases) {
    // A new folder for each row keeps the count below at one, the preset under test.
    Scratch dir;
    const std::string preset = dir.path(std::string(c.name) + ".syn");
    writeBytes(preset, c.bytes);
    // The three commands must agree on the refusal. show and info print their result, hence the
    // check that standard output stays empty; render would leave a file, hence the count of the
    // folder.
    const std::vector<std::vector<std::string>> commands = {
        {"render", preset, "-o", dir.path("out.wav")},
        {"preset", "show", preset},
        {"info", preset}};
    for (const auto& args : commands) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 1) << c.name << " " << args[0];
      EXPECT_NE(run.err.find(preset + ": " + c.message), std::string::npos)
          << c.name << " " << args[0] << "\n"
          << run.err;
      EXPECT_TRUE(run.out.empty());
      // The empty braces make a default directory_iterator, which marks the end, so the distance
      // is the number of entries.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1)
          << "only the preset is left";
    }
  }
}

// The folder starts empty and the commands have nothing to read, so it must still be empty at the
// end. That one check covers out.wav, out.syn and a stray temporary file alike.
TEST(ToolErrors, MissingFilesAreNamed) {
  Scratch dir;
  const std::string missing = dir.path("missing.syn");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"render", missing, "-o", dir.path("out.wav")},
           {"info", missing},
           {"preset", "show", missing},
           {"preset", "build", missing, "-o", dir.path("out.syn")}}) {
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_NE(run.err.find(missing + ": cannot be opened"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path("")));
}

// The bad preset comes first on the command line, so the good one is rendered after it only if the
// tool carries on. The status still has to be 1: one failure marks the whole run.
TEST(ToolErrors, OneBadPresetDoesNotStopTheOthers) {
  Scratch dir;
  kv::Preset().saveToFile(dir.path("good.syn").c_str(), 2, 15);
  writeBytes(dir.path("bad.syn"), header(2, 100));
  const ToolRun run = runTool(
      {"render", dir.path("bad.syn"), dir.path("good.syn"), "-o", dir.path("out/"), "--quiet"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bad.syn: ends early"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path("out/good.wav")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("out/bad.wav")));
  // Counting the entries also catches a leftover under another name, which the two checks above
  // would miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("out")), {}), 1);
}

// Mistakes in the command line end with status 2, against the 1 of files that fail. The presets
// named in the render rows exist, so a missing input cannot be what is refused.
TEST(ToolErrors, UsageMistakesAreRefusedBeforeRendering) {
  Scratch dir;
  kv::Preset().saveToFile(dir.path("a.syn").c_str(), 2, 15);
  kv::Preset().saveToFile(dir.path("b.syn").c_str(), 2, 15);
  std::filesystem::create_directory(dir.path("other"));
  kv::Preset().saveToFile(dir.path("other/a.syn").c_str(), 2, 15);
  // message is a std::string because several rows join it from scratch paths; a const char* into
  // such a temporary would dangle once the table is built.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Two presets collide when their stems match: a.syn and other/a.syn would both become out/a.wav,
  // and naming a.syn twice does the same. With several presets, out counts as a folder only if it
  // exists or ends in /, so plain out is refused while out/ gets as far as the collision. The
  // out.AIF row expects .aif, so the message gives the extension in lower case.
  const Case cases[] = {
      {{"render"}, 2, "PRESET is required"},
      {{"render", dir.path("a.syn"), "--key", "109"}, 2, "--key"},
      {{"render", dir.path("a.syn"), "--key", "C#"}, 2, "--key"},
      {{"render", dir.path("a.syn"), "--key", "H2"}, 2, "--key"},
      {{"render", dir.path("a.syn"), "--key", "C#9"}, 2, "--key"},
      {{"render", dir.path("a.syn"), "--key", "-1"}, 2, "--key"},
      {{"render", dir.path("a.syn"), "--tempo", "0"}, 2, "--tempo"},
      {{"render", dir.path("a.syn"), "--format", "wma"}, 2, "--format"},
      {{"render", dir.path("a.syn"), "--format", "opus"}, 2, "Opus is written only at 48,000 Hz"},
      {{"render", dir.path("a.syn"), dir.path("b.syn"), "-o", "-"},
       2,
       "-o - takes a single preset"},
      {{"render", dir.path("a.syn"), dir.path("other/a.syn"), "-o", dir.path("out/")},
       2,
       dir.path("a.syn") + " and " + dir.path("other/a.syn") + " would both be written to " +
           dir.path("out") + "/a.wav"},
      {{"render", dir.path("a.syn"), dir.path("a.syn"), "-o", dir.path("out/")},
       2,
       "would both be written to"},
      {{"render", dir.path("a.syn"), dir.path("b.syn"), "-o", dir.path("out.wav")},
       2,
       "kv2wav: -o " + dir.path("out.wav") +
           " is not a folder: several presets need one that exists or a name ending in /\n"},
      {{"render", dir.path("a.syn"), dir.path("b.syn"), "-o", dir.path("out")},
       2,
       "-o " + dir.path("out") + " is not a folder"},
      {{"render", dir.path("a.syn"), "-o", dir.path("out.mp4")},
       2,
       "the extension .mp4 names no format the tool writes (.wav, .flac, .aif, .aiff, .ogg, "
       ".opus, .mp3, .raw"},
      {{"render", dir.path("a.syn"), "-o", dir.path("out.wav"), "--format", "flac"},
       2,
       "--format flac disagrees with the extension .wav"},
      {{"render", dir.path("a.syn"), "-o", dir.path("out.AIF"), "--format", "wav"},
       2,
       "--format wav disagrees with the extension .aif"},
      {{"preset", "build", dir.path("a.json")}, 2, "--output is required"},
      {{"render", dir.path("a.syn"), "-o", dir.path("out.wav"), "--gain", "1", "--normalize", "-1"},
       2,
       "--gain excludes --normalize"},
      {{"render", dir.path("a.syn"), "--bogus"}, 2, "--bogus"},
      {{"preset", "notes", dir.path("a.syn"), "-o", dir.path("out.syn")}, 2, "--midi or --notes"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Every usage message says whose it is, as the tool's other messages do.
    EXPECT_EQ(run.err.rfind("kv2wav: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  // Checked after the whole table: a refused command must not even have created the folder that
  // some rows name as out/.
  EXPECT_FALSE(std::filesystem::exists(dir.path("out")));
  EXPECT_FALSE(std::filesystem::exists(dir.path("out.wav")));
}

// The edited presets still save, as the ASSERT below demands, so the refusal has to come from
// rendering.
TEST(ToolErrors, RenderFailuresNameTheFieldOrTheLimit) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; one
    // with a capture would not convert to it.
    void (*edit)(kv::Preset&);
    const char* message;
  };
  // The limit row fails on length: 536870911 frames at 44100 a second are 12173.9 seconds, shown
  // as 12174. At 4 bytes a frame that is 2147483644 bytes, just below the top of a signed 32-bit
  // count.
  const Case cases[] = {
      {"tempo", [](kv::Preset& p) { p.tempo = -5; },
       "render failed: the tempo is 0 or below (tempo -5)"},
      {"tail", [](kv::Preset& p) { p.tailTicks = -30000; },
       "render failed: a negative tail, repeat count or added echo delay (tailTicks -30000)"},
      {"passes", [](kv::Preset& p) { p.repeatCount = -3; },
       "render failed: a negative tail, repeat count or added echo delay (repeatCount -3)"},
      {"echo delay",
       [](kv::Preset& p) {
         p.effects.fxDelay = -3000;
         // The message speaks of an added echo delay, so the row also turns on the option that
         // adds it.
         p.renderOptions = kv::kRenderAddDelay;
       },
       "render failed: a negative tail, repeat count or added echo delay (effects.fxDelay -3000)"},
      {"limit", [](kv::Preset& p) { p.repeatCount = 32767; },
       "render failed: longer than the 536870911-frame limit (12174 s)"},
  };
  Scratch dir;
  for (const Case& c : cases) {
    kv::Preset p = audiblePreset(0);
    // Cleared before the edit, not after it, or the tail row would lose its -30000.
    p.tailTicks = 0;
    c.edit(p);
    const std::string preset = dir.path(std::string(c.name) + ".syn");
    ASSERT_EQ(p.saveToFile(preset.c_str(), 2, 15), 1);
    const ToolRun run = runTool({"render", preset, "-o", dir.path("out.wav")});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_NE(run.err.find(preset + ": " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("no buffer"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.wav")));
    // measure takes no output path here, yet has to fail with the same text as render.
    const ToolRun measured = runTool({"measure", preset});
    EXPECT_EQ(measured.status, 1) << c.name;
    EXPECT_NE(measured.err.find(preset + ": " + c.message), std::string::npos) << measured.err;
  }
}

}  // namespace
}  // namespace kvtest
