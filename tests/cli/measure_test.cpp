// `measure` and `render --manifest`: what they report about a render is what
// the library's buffer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "measurement.h"
#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

using Json = nlohmann::json;

// A newline at the end of the text adds no line, but an empty line in between would make the parse
// throw.
std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Json::parse(line));
  }
  return lines;
}

// What the test finds in a buffer by itself.
struct Facts {
  size_t frames = 0;
  // Largest absolute sample of the left and right channel.
  int peak[2] = {0, 0};
  // Frame numbers, null while no sample other than zero has been seen. Null is also what the tool
  // reports for silence, so the two compare directly.
  Json first = nullptr, last = nullptr;
  size_t clipped = 0;
};

// Reads the buffer as little-endian 16-bit stereo, 4 bytes a frame, without using the tool's
// measuring code.
Facts factsOf(const std::vector<uint8_t>& buffer) {
  Facts f;
  f.frames = buffer.size() / 4;
  for (size_t i = 0; i < buffer.size() / 2; ++i) {
    // The cast to int16_t restores the sign. Holding the result as int lets abs(-32768) be 32768,
    // which 16 bits could not hold.
    const int s = static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    f.peak[i & 1] = std::max(f.peak[i & 1], std::abs(s));
    // Counts samples and not frames, so a frame clipped in both channels adds 2. Both 32767 and
    // -32768 qualify.
    f.clipped += std::abs(s) >= 32767;
    if (s != 0) {
      // Two samples make a frame: sample 7 is the right channel of frame 3.
      if (f.first.is_null()) f.first = i / 2;
      f.last = i / 2;
    }
  }
  return f;
}

// 20 * log10 rounded to one decimal, by scaling with 200 and dividing by 10: a peak of 1000 gives
// -30.3. Zero has no logarithm and becomes null.
Json dbfs(int peak) {
  return peak == 0 ? Json(nullptr) : Json(std::round(200 * std::log10(peak / 32768.0)) / 10);
}

TEST(ToolMeasure, ReportsWhatTheBufferHolds) {
  Scratch dir;
  kv::Preset loud = audiblePreset(1);
  loud.renderOptions = 4;  // normalised
  ASSERT_EQ(audiblePreset(0).saveToFile(dir.path("a.syn").c_str(), 2, 15), 1);
  ASSERT_EQ(loud.saveToFile(dir.path("loud.syn").c_str(), 2, 15), 1);
  ASSERT_EQ(kv::Preset().saveToFile(dir.path("silent.syn").c_str(), 2, 15), 1);
  // Has the opening letters of a preset file and nothing after them, so it cannot be loaded.
  writeText(dir.path("broken.syn"), "SYNTH");
  // The broken file stands before the silent one, so the run must carry on past a failure to
  // measure the last preset. The failure still shows in the exit status.
  const std::vector<std::string> presets = {dir.path("a.syn"), dir.path("loud.syn"),
                                            dir.path("broken.syn"), dir.path("silent.syn")};
  std::vector<std::string> args = {"measure", "--json"};
  args.insert(args.end(), presets.begin(), presets.end());
  const ToolRun run = runTool(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(dir.path("broken.syn") + ": "), std::string::npos) << run.err;
  // Silence is a warning, not an error: the preset is named here and still gets its line of JSON.
  EXPECT_NE(run.err.find(dir.path("silent.syn") +
                         ": warning: renders silence: the voice filter's output level is 0"),
            std::string::npos)
      << run.err;
  const std::vector<Json> lines = jsonLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // Maps output lines to presets. The broken one, index 2, prints no line, so the third line
  // belongs to index 3.
  const size_t measured[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& preset = presets[measured[i]];
    const Json& m = lines[i];
    // The reference is the library's own render of the preset, measured by factsOf above.
    const LibraryRender library = renderInFreshProcess(preset);
    const Facts f = factsOf(library.buffer);
    EXPECT_EQ(m["file"], preset);
    EXPECT_EQ(m["frames"], f.frames) << preset;
    EXPECT_EQ(m["pcmSha256"], sha256(library.buffer)) << preset;
    EXPECT_EQ(m["peakDbfs"], Json::array({dbfs(f.peak[0]), dbfs(f.peak[1])})) << preset;
    EXPECT_EQ(m["firstSoundFrame"], f.first) << preset;
    EXPECT_EQ(m["lastSoundFrame"], f.last) << preset;
    EXPECT_EQ(m["clippedSamples"], f.clipped) << preset;
    EXPECT_EQ(m["key"], library.key);
    EXPECT_EQ(m["tempo"], library.tempo);
    if (f.first.is_null()) {
      EXPECT_TRUE(m["loudnessLufs"].is_null());
    } else {
      // The test computes no loudness of its own, so it asks for a plausible range here.
      // KnownSignals checks the values.
      EXPECT_GT(m["loudnessLufs"].get<double>(), -40) << preset;
      EXPECT_LT(m["loudnessLufs"].get<double>(), 0) << preset;
    }
  }

  const std::vector<uint8_t> a = readBytes(dir.path("a.syn"));
  // The same preset through standard input, in the text form, must give the hash of the first JSON
  // line.
  const ToolRun text = runTool({"measure", "-"}, std::string(a.begin(), a.end()));
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("pcm_sha256  " + lines[0]["pcmSha256"].get<std::string>()),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" LUFS integrated"), std::string::npos) << text.out;
}

// Packs the left sample into the low 16 bits and the right into the high ones. The casts through
// uint16_t keep a negative left sample from filling the right half with ones: left 1 and right -1
// give 0xFFFF0001.
std::vector<uint32_t> frames(size_t count, const std::function<int(size_t, int)>& sample) {
  std::vector<uint32_t> f(count);
  for (size_t i = 0; i < count; ++i) {
    f[i] = static_cast<uint16_t>(sample(i, 0)) | uint32_t{static_cast<uint16_t>(sample(i, 1))}
                                                     << 16;
  }
  return f;
}

TEST(Measurement, KnownSignals) {
  const double pi = std::acos(-1.0);
  // The level sets the peak: -20 dBFS is 32768 * 0.1, about 3277. The inner lambda copies what it
  // uses, since the dbfs parameter is gone by the time it is called.
  auto sine = [&](double dbfs) {
    return [=](size_t i, int) {
      return static_cast<int>(
          std::lround(32768 * std::pow(10, dbfs / 20) *
                      std::sin(2 * pi * 997 * static_cast<double>(i) / 44100.0)));
    };
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> buffer;
    // A null loudness must be reported as null, a number is matched within a tolerance, and the
    // text "any" skips the check. A null dc skips that check too, while null in the other fields
    // is an expected value.
    Json peak, loudness, first, last, clipped, dc;
  };
  // Ten seconds hold 9970 whole periods, so frame 0 is zero and sound runs from 1 to 440999. One
  // channel instead of two halves the power, hence -13 for a sine at -10. The square spends equal
  // time at 32767 and -32768, a mean of -0.5, and -0.5 / 32768 is about -0.000015; its 44100
  // frames clip in both channels, 88200 samples. In the middle case 100 frames of 1000 average
  // 2.27 over 44100, which is 0.000069 of full scale.
  const Case cases[] = {
      {"sine at -20 dBFS", frames(441000, sine(-20)), {-20.0, -20.0}, -20.0, 1, 440999, 0, nullptr},
      {"sine at -6 dBFS", frames(441000, sine(-6)), {-6.0, -6.0}, -6.0, 1, 440999, 0, nullptr},
      {"left alone",
       frames(441000, [&](size_t i, int c) { return c == 0 ? sine(-10)(i, c) : 0; }),
       {-10.0, nullptr},
       -13.0,
       1,
       440999,
       0,
       nullptr},
      {"full-scale square",
       frames(44100, [](size_t i, int) { return (i / 50) % 2 ? 32767 : -32768; }),
       {0.0, 0.0},
       "any",
       0,
       44099,
       88200,
       {-0.000015, -0.000015}},
      {"sound in the middle",
       frames(44100, [](size_t i, int c) { return i >= 100 && i < 200 && c == 1 ? 1000 : 0; }),
       {nullptr, -30.3},
       "any",
       100,
       199,
       0,
       {0.0, 0.000069}},
      {"silence",
       frames(44100, [](size_t, int) { return 0; }),
       {nullptr, nullptr},
       nullptr,
       nullptr,
       nullptr,
       0,
       {0.0, 0.0}},
  };
  for (const Case& c : cases) {
    const Json m = kv::tool::measureBuffer(c.buffer.data(), c.buffer.size());
    EXPECT_EQ(m["frames"], c.buffer.size()) << c.name;
    EXPECT_EQ(Json(m["peakDbfs"]), c.peak) << c.name;
    if (c.loudness.is_null()) {
      EXPECT_TRUE(m["loudnessLufs"].is_null()) << c.name;
    } else if (c.loudness.is_number()) {
      EXPECT_NEAR(m["loudnessLufs"].get<double>(), c.loudness.get<double>(), 0.15) << c.name;
    }
    EXPECT_EQ(Json(m["firstSoundFrame"]), c.first) << c.name;
    EXPECT_EQ(Json(m["lastSoundFrame"]), c.last) << c.name;
    EXPECT_EQ(Json(m["clippedSamples"]), c.clipped) << c.name;
    if (!c.dc.is_null()) {
      EXPECT_EQ(Json(m["dcOffset"]), c.dc) << c.name;
    }
    const bool silent = c.first.is_null();
    const std::vector<std::string> w = kv::tool::measurementWarnings(m);
    // One warning for silence and one for clipping: the silent case and the square have one each,
    // the others none.
    EXPECT_EQ(w.size(), (silent ? 1u : 0u) + (c.clipped != 0 ? 1u : 0u)) << c.name;
  }
}

TEST(ToolManifest, RecordsInputsOptionsAndHashes) {
  Scratch dir;
  std::vector<std::string> presets;
  for (int v = 0; v < 2; ++v) {
    presets.push_back(dir.path("p" + std::to_string(v) + ".syn"));
    ASSERT_EQ(audiblePreset(v).saveToFile(presets.back().c_str(), 2, 15), 1);
  }
  writeText(dir.path("broken.syn"), "SYNTH");
  // The presets are given as p1, broken, p0 and rendered by two jobs. The manifest must keep the
  // order of the arguments, whichever job ends first, and leave out the preset that failed.
  const ToolRun run = runTool({"render", presets[1], dir.path("broken.syn"), presets[0], "-o",
                               dir.path("out/"), "--format", "flac", "--rate", "48000", "--trim",
                               "--manifest", dir.path("m.jsonl"), "-j", "2"});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<Json> lines = jsonLines([&] {
    const std::vector<uint8_t> b = readBytes(dir.path("m.jsonl"));
    return std::string(b.begin(), b.end());
  }());
  ASSERT_EQ(lines.size(), 2u);
  const std::string order[] = {presets[1], presets[0]};
  for (size_t i = 0; i < 2; ++i) {
    const Json& r = lines[i];
    const LibraryRender library = renderInFreshProcess(order[i]);
    const std::string output = dir.path("out/p" + std::to_string(1 - i) + ".flac");
    EXPECT_EQ(r["preset"], order[i]);
    EXPECT_EQ(r["presetSha256"], sha256(readBytes(order[i])));
    // This hash and the frame count describe the library's buffer, before the trim and the change
    // to 48000 Hz. The output hash below covers the finished file.
    EXPECT_EQ(r["pcmSha256"], sha256(library.buffer));
    EXPECT_EQ(r["frames"], library.buffer.size() / 4);
    EXPECT_EQ(r["output"], output);
    EXPECT_EQ(r["outputSha256"], sha256(readBytes(output)));
    EXPECT_EQ(r["key"], library.key);
    EXPECT_EQ(r["tempo"], library.tempo);
    EXPECT_EQ(r["singleNote"], false);
    EXPECT_EQ(r["options"]["rate"], 48000);
    EXPECT_EQ(r["options"]["format"], "flac");
    EXPECT_EQ(r["options"]["trim"], true);
    EXPECT_EQ(r["toolVersion"], KV2WAV_VERSION);
    EXPECT_EQ(r["libraryVersion"], KV2WAV_VERSION);
    EXPECT_TRUE(r["loudnessLufs"].is_number());
  }

  const ToolRun midi = runTool({"render", presets[0], "-o", dir.path("m.wav"), "--midi",
                                std::string(KV2WAV_MIDI_FIXTURES) + "/basic.mid", "--manifest",
                                dir.path("midi.jsonl"), "--set", "filter.cutoff=33"});
  ASSERT_EQ(midi.status, 0) << midi.err;
  const Json r = jsonLines([&] {
    const std::vector<uint8_t> b = readBytes(dir.path("midi.jsonl"));
    return std::string(b.begin(), b.end());
  }())[0];
  EXPECT_EQ(r["midiSha256"], sha256(readBytes(std::string(KV2WAV_MIDI_FIXTURES) + "/basic.mid")));
  // The hash is of the preset file as it lies on disk, not of the preset after --set; the change
  // is recorded beside it as it was typed.
  EXPECT_EQ(r["presetSha256"], sha256(readBytes(presets[0])));
  EXPECT_EQ(r["set"], Json::array({"filter.cutoff=33"}));

  // A manifest that cannot be written fails the run even though the preset itself is good, and the
  // message carries the system's reason.
  const ToolRun nowhere = runTool({"render", presets[0], "-o", dir.path("x.wav"), "--manifest",
                                   dir.path("no/such/folder/m.jsonl")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("cannot write " + dir.path("no/such/folder/m.jsonl") +
                             " (No such file or directory)"),
            std::string::npos)
      << nowhere.err;
}

// The keys of every object within, at any depth, that are not camelCase.
void collectOtherKeys(const Json& j, std::vector<std::string>& keys) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      // A lower-case first letter and then letters and digits: "pcmSha256" and "frames" pass,
      // "peak_dbfs" fails on the underscore and "Peak" on the capital. The casts matter because
      // the character functions are undefined for negative values.
      const bool camel = !key.empty() && std::islower(static_cast<unsigned char>(key[0])) != 0 &&
                         std::all_of(key.begin(), key.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) != 0;
                         });
      if (!camel) {
        keys.push_back(key);
      }
      // Descends below a badly named key too, so one run reports the bad names at all levels.
      collectOtherKeys(value, keys);
    }
  } else if (j.is_array()) {
    for (const Json& e : j) collectOtherKeys(e, keys);
  }
}

// Expects exactly one record. Otherwise the result is null, and looking up a key in that gives
// null again, so a caller's comparison fails instead of throwing.
Json manifestLine(const std::string& path) {
  const std::vector<uint8_t> b = readBytes(path);
  const std::vector<Json> lines = jsonLines(std::string(b.begin(), b.end()));
  return lines.size() == 1 ? lines[0] : Json();
}

// The tool's JSON names its keys one way, as `info --json` and the preset do.
TEST(ToolJson, KeysAreCamelCaseInEveryRecord) {
  Scratch dir;
  const std::string preset = dir.path("p.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  writeText(dir.path("cells.txt"), "C2 . E2!");
  const std::string midi = std::string(KV2WAV_MIDI_FIXTURES) + "/basic.mid";
  // Between them the two runs use many of the options, since a key may appear in the record just
  // when its option is given. The manifest path must stay at index 6, where the loop below reads
  // it.
  const std::vector<std::vector<std::string>> runs = {
      {"render", preset, "-q", "-o", dir.path("a.flac"), "--manifest", dir.path("a.jsonl"),
       "--midi", midi, "--set", "filter.cutoff=33", "--rate", "48000", "--gain", "-1"},
      {"render", preset, "-q", "-o", dir.path("b.wav"), "--manifest", dir.path("b.jsonl"),
       "--notes", "@" + dir.path("cells.txt"), "--normalize", "--trim", "--dither"},
  };
  std::vector<Json> records;
  for (const std::vector<std::string>& args : runs) {
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    records.push_back(manifestLine(args[6]));
  }
  // These commands print their JSON to standard output, so it is parsed from there and not from a
  // file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"measure", "--json", preset},
        {"info", "--json", preset},
        {"preset", "show", preset}}) {
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    records.push_back(Json::parse(run.out));
  }
  for (const Json& r : records) {
    // Without this a null record would pass, because it has no keys to object to.
    ASSERT_TRUE(r.is_object());
    std::vector<std::string> other;
    collectOtherKeys(r, other);
    EXPECT_TRUE(other.empty()) << testing::PrintToString(other);
  }
}

// The record names what shaped the file, also where the tool chose it: the
// format from the -o name, the MIDI channel read by default, the cells file.
TEST(ToolManifest, RecordsTheEffectiveChoices) {
  Scratch dir;
  const std::string preset = dir.path("p.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  struct Case {
    std::vector<std::string> args;
    const char* format;
  };
  // The ending is read without regard to case and has aliases: .PCM is raw, .aif is aiff. A name
  // without an ending gives wav, a folder leaves the choice to --format, and --force-format lets
  // flac win over a .wav name. Opus has no 44100 Hz mode, so that case asks for 48000.
  const Case cases[] = {
      {{"-o", dir.path("x.flac")}, "flac"},
      {{"-o", dir.path("x.ogg")}, "ogg"},
      {{"-o", dir.path("x.mp3")}, "mp3"},
      {{"-o", dir.path("x.raw")}, "raw"},
      {{"-o", dir.path("x.PCM")}, "raw"},
      {{"-o", dir.path("x.aif")}, "aiff"},
      {{"-o", dir.path("x.opus"), "--rate", "48000"}, "opus"},
      {{"-o", dir.path("x")}, "wav"},
      {{"-o", dir.path("folder/"), "--format", "aiff"}, "aiff"},
      {{"-o", dir.path("y.wav"), "--format", "flac", "--force-format"}, "flac"},
  };
  for (const Case& c : cases) {
    // The runs share one manifest path, and manifestLine accepts a single record, so a run must
    // replace the earlier file and not append to it.
    std::vector<std::string> args = {"render", preset, "-q", "--manifest", dir.path("m.jsonl")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(manifestLine(dir.path("m.jsonl"))["options"]["format"], Json(c.format)) << c.args[1];
  }

  const std::string midi = std::string(KV2WAV_MIDI_FIXTURES) + "/channels.mid";
  writeText(dir.path("cells.txt"), "C2 . E2!");
  const std::string cellsHash = sha256(readBytes(dir.path("cells.txt")));
  struct Steps {
    std::vector<std::string> args;
    const char* key;
    Json value;
  };
  // With no --channel the tool settles on channel 2 of this file and must record that number.
  // Cells read from a file are recorded by the file's hash, cells typed on the command line by
  // their text.
  const Steps steps[] = {
      {{"--midi", midi}, "midiChannel", 2},
      {{"--midi", midi, "--channel", "1"}, "midiChannel", 1},
      {{"--midi", midi}, "midiSha256", sha256(readBytes(midi))},
      {{"--notes", "@" + dir.path("cells.txt")}, "notesSha256", cellsHash},
      {{"--notes", "C2 . E2!"}, "notes", "C2 . E2!"},
  };
  for (const Steps& s : steps) {
    std::vector<std::string> args = {
        "render", preset, "-q", "-o", dir.path("s.wav"), "--manifest", dir.path("s.jsonl")};
    args.insert(args.end(), s.args.begin(), s.args.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(manifestLine(dir.path("s.jsonl"))[s.key], s.value) << s.key;
  }
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

TEST(ToolInfo, SeveralPresetsInTheirOrder) {
  Scratch dir;
  const std::string a = dir.path("a.syn");
  const std::string b = dir.path("b.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(a.c_str(), 2, 15), 1);
  kv::Preset p = audiblePreset(1);
  // A tempo of its own marks this preset in the output.
  p.tempo = 97;
  ASSERT_EQ(p.saveToFile(b.c_str(), 2, 15), 1);
  // b comes before a, so output sorted by name would fail.
  ToolRun run = runTool({"info", "--json", b, a});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json all = Json::parse(run.out);
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["file"], b);
  EXPECT_EQ(all[0]["preset"]["tempo"], 97);
  EXPECT_EQ(all[1]["file"], a);
  // A single preset gives a bare object and not an array of one.
  EXPECT_TRUE(Json::parse(runTool({"info", "--json", a}).out).is_object());

  // The missing file stands between two good ones: both must still be printed, and the status must
  // tell of the failure.
  run = runTool({"info", a, dir.path("none.syn"), b});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(dir.path("none.syn") + ": cannot be opened"), std::string::npos);
  const size_t first = run.out.find(a + ": preset file version");
  const size_t second = run.out.find(b + ": preset file version");
  // Both must be found before their order means anything: npos is the largest size_t, so a missing
  // second text would pass the comparison below.
  EXPECT_NE(first, std::string::npos) << run.out;
  EXPECT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(first, second);
}

// `-` reads the preset from standard input wherever a preset is read.
TEST(ToolInfo, StandardInputIsAPreset) {
  Scratch dir;
  const std::string a = dir.path("a.syn");
  ASSERT_EQ(audiblePreset(2).saveToFile(a.c_str(), 2, 15), 1);
  const std::vector<uint8_t> bytes = readBytes(a);
  const std::string input(bytes.begin(), bytes.end());
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"info"}}, {{"info", "--json"}}, {{"preset", "show"}}, {{"measure"}}};
  for (const Case& c : cases) {
    std::vector<std::string> fromFile = c.args;
    fromFile.push_back(a);
    std::vector<std::string> fromInput = c.args;
    fromInput.push_back("-");
    const ToolRun expected = runTool(fromFile);
    const ToolRun got = runTool(fromInput, input);
    ASSERT_EQ(got.status, 0) << got.err;
    std::string want = expected.out;
    // Output from the file names its path where output from standard input has "-". Replacing the
    // path makes the two equal, and the loop ends because "-" does not contain it.
    for (size_t at; (at = want.find(a)) != std::string::npos;) want.replace(at, a.size(), "-");
    EXPECT_EQ(got.out, want) << c.args[0];
  }
  const ToolRun notes =
      runTool({"preset", "notes", "-", "--notes", "C1", "-o", dir.path("n.syn")}, input);
  ASSERT_EQ(notes.status, 0) << notes.err;
  kv::Preset p;
  ASSERT_EQ(p.loadFromFile(dir.path("n.syn").c_str()), 1);
  // C1 is note 12, so numbering starts with C0 as 0.
  EXPECT_EQ(p.notes[0], 12);
  // The glide is not touched by the command, so finding it unchanged shows that the rest of the
  // preset came through standard input.
  EXPECT_EQ(p.generators[0].glide, audiblePreset(2).generators[0].glide);
  // Input that is no preset is reported under the name "-", in the place where a path would stand.
  const ToolRun bad = runTool({"info", "-"}, "nonsense");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("kv2wav: -: is not a preset file"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// `info`'s length and `--max-seconds` come from the library's plan of the
// render, before anything renders.
TEST(ToolLength, InfoAndTheLimitKnowTheFrameCount) {
  Scratch dir;
  std::vector<std::string> presets;
  for (const char* name : {"acid_bass", "fm_bell", "chorus_pad"}) {
    presets.push_back(std::string(KV2WAV_EXAMPLES) + "/" + name + ".syn");
  }
  presets.push_back(dir.path("a.syn"));
  ASSERT_EQ(audiblePreset(1).saveToFile(presets.back().c_str(), 2, 15), 1);
  for (const std::string& preset : presets) {
    // The true length is that of a full render by the library, which the planned figures must
    // match exactly in frames.
    const LibraryRender library = renderInFreshProcess(preset);
    const size_t frames = library.buffer.size() / 4;
    const Json info = Json::parse(runTool({"info", "--json", preset}).out);
    EXPECT_EQ(info["frames"], frames) << preset;
    EXPECT_NEAR(info["seconds"].get<double>(), static_cast<double>(frames) / 44100.0, 0.0005)
        << preset;
    const ToolRun text = runTool({"info", preset});
    // The leading newline ties the match to the start of a line, and the comma keeps a longer
    // number from matching.
    EXPECT_NE(text.out.find("\nlength     " + std::to_string(frames) + " frames, "),
              std::string::npos)
        << text.out;

    const double seconds = static_cast<double>(frames) / 44100;
    struct Case {
      std::vector<std::string> options;
      double limit;
      bool refused;
    };
    // The limits lie a millisecond either side of the true length. At tempo 30 the render grows
    // past a limit that the preset's own tempo would meet, so the plan must take the options into
    // account.
    const Case cases[] = {
        {{}, seconds + 0.001, false},
        {{}, seconds - 0.001, true},
        {{"--tempo", "30"}, seconds + 0.001, true},
    };
    for (const Case& c : cases) {
      char limit[32];
      // Rounding to three decimals moves the limit by at most 0.0005, less than the 0.001 margin,
      // so it stays on its side: 88200 frames give "2.001" and "1.999". The error must quote this
      // same text.
      std::snprintf(limit, sizeof limit, "%.3f", c.limit);
      for (const char* command : {"render", "measure"}) {
        std::vector<std::string> args = {command, preset, "--max-seconds", limit};
        if (std::string(command) == "render") {
          args.insert(args.end(), {"-o", dir.path("x.wav")});
        }
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.refused ? 1 : 0) << preset << " " << limit << "\n" << run.err;
        EXPECT_EQ(
            run.err.find("longer than --max-seconds " + std::string(limit)) != std::string::npos,
            c.refused)
            << run.err;
        // A refused render must leave no file behind, and measure does not write one in any case.
        EXPECT_EQ(std::filesystem::exists(dir.path("x.wav")),
                  !c.refused && std::string(command) == "render");
        // Removed after each command, so that a file from an accepted render is not found after
        // the next one.
        std::filesystem::remove(dir.path("x.wav"));
      }
    }
  }
  // `info` still describes a file of an older version, but its length is null and a note gives the
  // reason.
  writeBytes(dir.path("old.syn"), {'S', 'Y', 'N', 'T', 'H', 1, 0, 0, 0});
  const Json old = Json::parse(runTool({"info", "--json", dir.path("old.syn")}).out);
  EXPECT_TRUE(old["frames"].is_null());
  EXPECT_NE(old["lengthNote"].get<std::string>().find("older file version"), std::string::npos);
  // A limit of zero is a mistake in the command line, with status 2, unlike the 1 of a render that
  // is too long.
  EXPECT_EQ(runTool({"render", presets[0], "--max-seconds", "0", "-o", dir.path("y.wav")}).status,
            2);
}

}  // namespace
}  // namespace kvtest
