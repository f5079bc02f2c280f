// kv2wav render: what it writes is the library's buffer, sample for sample,
// whatever else it renders alongside.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// True for an empty range too, so ASSERT_FALSE(silent(...)) turns down an empty buffer along with
// a silent one.
bool silent(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Each case is rendered twice, by the library in a fresh process and by the tool. The 16-bit WAV,
// FLAC and AIFF files lose nothing, so the samples read back must equal the library's buffer byte
// for byte.
TEST(ToolRender, AudioFilesHoldTheLibrarysBuffer) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  struct Case {
    std::vector<std::string> options;
    const char* file;
    int format;
    // What renderInFreshProcess is given to match the options; change the two together. -1 is that
    // function's default for key and tempo and stands for an option left out, and bars 0 goes with
    // --single-note.
    int32_t key, tempo, bars;
  };
  const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const Case cases[] = {
      {{}, "a.wav", wav, -1, -1, 1},
      {{"--key", "40", "--tempo", "97"}, "b.wav", wav, 40, 97, 1},
      {{"--single-note", "--key", "24"}, "c.wav", wav, 24, -1, 0},
      {{"--format", "flac"}, "d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, -1, -1, 1},
      {{}, "e.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, -1, -1, 1},
  };
  for (const Case& c : cases) {
    const LibraryRender expected = renderInFreshProcess(preset, c.key, c.tempo, c.bars);
    ASSERT_EQ(expected.result, 1);
    // Two buffers of zeros would compare equal and prove little, so the preset has to sound before
    // the comparison below counts.
    ASSERT_FALSE(silent(expected.buffer));
    std::vector<std::string> args = {"render", preset, "-o", dir.path(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(audioFrames(dir.path(c.file), c.format), expected.buffer) << c.file;
    // A frame is two 16-bit samples, 4 bytes, so a buffer of 176,400 bytes must be reported as
    // 44,100 frames.
    const std::string frames = std::to_string(expected.buffer.size() / 4) + " frames";
    EXPECT_NE(run.err.find(frames), std::string::npos) << run.err;
    // expected.tempo is read from the request after genPreset has returned. c.tempo would not do
    // here: it is -1 in four of the five cases.
    EXPECT_NE(run.err.find("tempo " + std::to_string(expected.tempo)), std::string::npos);
    EXPECT_EQ(run.err.find("-inf dBFS"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(ToolRender, RawIsTheBufferAsItLies) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(1).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender expected = renderInFreshProcess(preset);
  // --quiet matters here, as the check on standard error wants that stream empty. The format is
  // named because "-" has no extension to take it from.
  const ToolRun toStdout = runTool({"render", preset, "-o", "-", "--format", "raw", "--quiet"});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.err.empty()) << toStdout.err;
  EXPECT_EQ(std::vector<uint8_t>(toStdout.out.begin(), toStdout.out.end()), expected.buffer);
  ASSERT_EQ(runTool({"render", preset, "-o", dir.path("x.raw")}).status, 0);
  EXPECT_EQ(readBytes(dir.path("x.raw")), expected.buffer);
}

// The echo and chorus of audiblePreset would show up in the next render if state were carried
// over, so the same three presets run in four orders and with 1, 3 or 8 jobs. Each file must equal
// the preset's render in a process of its own.
TEST(ToolRender, BatchOutputDoesNotDependOnOrderOrJobs) {
  Scratch dir;
  std::vector<std::string> presets;
  for (int v = 0; v < 3; ++v) {
    presets.push_back(dir.path("p" + std::to_string(v) + ".syn"));
    ASSERT_EQ(audiblePreset(v).saveToFile(presets.back().c_str(), 2, 15), 1);
  }
  struct Batch {
    std::vector<int> order;
    const char* jobs;
  };
  const Batch batches[] = {{{0, 1, 2}, "1"}, {{2, 0, 1}, "1"}, {{1, 2, 0}, "3"}, {{2, 1, 0}, "8"}};
  for (const Batch& b : batches) {
    // The folder name joins the first preset's number and the job count: out01, out21, out13 and
    // out28. A new batch needs a pair not yet used, or files left by an earlier batch could stand
    // in for ones it failed to write.
    const std::string out = dir.path(std::string("out") + std::to_string(b.order[0]) + b.jobs);
    std::vector<std::string> args = {"render", "-j", b.jobs, "-o", out + "/"};
    for (int i : b.order) {
      args.push_back(presets[static_cast<size_t>(i)]);
    }
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (int v = 0; v < 3; ++v) {
      const LibraryRender alone = renderInFreshProcess(presets[static_cast<size_t>(v)]);
      EXPECT_EQ(
          audioFrames(out + "/p" + std::to_string(v) + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16),
          alone.buffer)
          << "preset " << v << " in batch " << out;
    }
  }
}

// The longest renders first and ends last; what the batch prints, and the
// manifest, still follow the presets as given.
TEST(ToolRender, ABatchReportsInTheOrderOfThePresets) {
  Scratch dir;
  kv::Preset longest = audiblePreset(0);
  longest.tempo = 20;
  longest.tailTicks = 20000;
  ASSERT_EQ(longest.saveToFile(dir.path("long.syn").c_str(), 2, 15), 1);
  ASSERT_EQ(audiblePreset(1).saveToFile(dir.path("a.syn").c_str(), 2, 15), 1);
  writeText(dir.path("bad.syn"), "not a preset");
  ASSERT_EQ(audiblePreset(2).saveToFile(dir.path("b.syn").c_str(), 2, 15), 1);
  const std::vector<std::string> presets = {dir.path("long.syn"), dir.path("a.syn"),
                                            dir.path("bad.syn"), dir.path("b.syn")};
  std::vector<std::string> args = {"render",         "-j",     "4",          "-o",
                                   dir.path("out/"), "--hash", "--manifest", dir.path("m.jsonl")};
  args.insert(args.end(), presets.begin(), presets.end());
  const ToolRun run = runTool(args);
  EXPECT_EQ(run.status, 1);
  // Splits text at newlines. For "a\nb" the first pass takes "a" and moves at to 2; the second
  // finds no newline, so end is npos, substr cuts the huge length down to the rest, "b", and at
  // becomes the size, which ends the loop. Empty text gives no lines, and a final newline adds no
  // empty one.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  };
  const std::vector<std::string> err = lines(run.err);
  ASSERT_EQ(err.size(), 4u) << run.err;
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // that text. The failed preset keeps its place among the others.
  EXPECT_EQ(err[0].rfind(presets[0] + " -> ", 0), 0u) << run.err;
  EXPECT_EQ(err[1].rfind(presets[1] + " -> ", 0), 0u) << run.err;
  EXPECT_EQ(err[2].rfind("kv2wav: " + presets[2] + ": ", 0), 0u) << run.err;
  EXPECT_EQ(err[3].rfind(presets[3] + " -> ", 0), 0u) << run.err;
  const std::vector<std::string> out = lines(run.out);
  const std::vector<uint8_t> records = readBytes(dir.path("m.jsonl"));
  const std::vector<std::string> manifest = lines(std::string(records.begin(), records.end()));
  ASSERT_EQ(out.size(), 3u) << run.out;
  ASSERT_EQ(manifest.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Only the three presets that rendered have a hash and a manifest record. Rows 0 and 1 belong
    // to presets 0 and 1, and row 2 to preset 3, since index 2 is the bad file.
    const std::string& preset = presets[i < 2 ? i : 3];
    EXPECT_NE(out[i].find("  " + preset), std::string::npos) << run.out;
    EXPECT_NE(manifest[i].find("\"preset\":\"" + preset + "\""), std::string::npos) << manifest[i];
  }
}

// With -j 1 the presets render a few at a time through batch calls; with
// -j 8 one a call. Every file, line, hash and manifest record is the same,
// failures included, and each file is the preset's render alone.
TEST(ToolRender, PresetsRenderedTogetherReportAsPresetsRenderedAlone) {
  Scratch dir;
  std::vector<std::string> presets;
  for (int v = 0; v < 16; ++v) {
    presets.push_back(dir.path("p" + std::to_string(v) + ".syn"));
    kv::Preset p = audiblePreset(v);
    p.tailTicks = static_cast<int16_t>(v == 2 ? -1 : 100 * v);  // p2 cannot render
    ASSERT_EQ(p.saveToFile(presets.back().c_str(), 2, 15), 1);
  }
  writeText(dir.path("bad.syn"), "not a preset");
  // Goes between p0 and p1, so a file that cannot be loaded and one that cannot be rendered (p2,
  // now at index 3) both fall among presets that succeed.
  presets.insert(presets.begin() + 1, dir.path("bad.syn"));
  std::vector<ToolRun> runs;
  for (const char* jobs : {"1", "8"}) {
    const std::string out = dir.path(std::string("out") + jobs);
    std::vector<std::string> args = {"render",  "-j",     jobs,         "-o",
                                     out + "/", "--hash", "--manifest", out + ".jsonl"};
    args.insert(args.end(), presets.begin(), presets.end());
    runs.push_back(runTool(args));
    EXPECT_EQ(runs.back().status, 1);
    // Visits 0, 1, 3, 4 and so on up to 15: the step from 1 is two, which leaves out p2, as it has
    // no file to read.
    for (int v = 0; v < 16; v += v == 1 ? 2 : 1) {
      const std::string name = "p" + std::to_string(v);
      EXPECT_EQ(audioFrames(out + "/" + name + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16),
                renderInFreshProcess(dir.path(name + ".syn")).buffer)
          << name << " with -j " << jobs;
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/p2.wav"));
  }
  // The runs write to different folders, so their texts can match only once out8 is turned into
  // out1. The search restarts from the beginning after each replacement and still ends, because
  // the new text does not contain the old.
  const auto replaced = [&](std::string text) {
    for (size_t at; (at = text.find(dir.path("out8"))) != std::string::npos;) {
      text.replace(at, dir.path("out8").size(), dir.path("out1"));
    }
    return text;
  };
  EXPECT_EQ(runs[0].err, replaced(runs[1].err));
  EXPECT_EQ(runs[0].out, replaced(runs[1].out));
  const std::vector<uint8_t> one = readBytes(dir.path("out1.jsonl"));
  const std::vector<uint8_t> eight = readBytes(dir.path("out8.jsonl"));
  EXPECT_EQ(std::string(one.begin(), one.end()), replaced(std::string(eight.begin(), eight.end())));
  // Equal texts would also pass if both runs kept quiet about a failure, so the two failures are
  // looked for by name.
  EXPECT_NE(runs[0].err.find("p2.syn: "), std::string::npos) << runs[0].err;
  EXPECT_NE(runs[0].err.find("bad.syn: "), std::string::npos) << runs[0].err;
}

TEST(ToolRender, OnePresetRenderedOverAndOverIsTheSameEveryTime) {
  // State carried from one render to the next would show in the copies.
  Scratch dir;
  ASSERT_EQ(audiblePreset(0).saveToFile(dir.path("p.syn").c_str(), 2, 15), 1);
  const LibraryRender alone = renderInFreshProcess(dir.path("p.syn"));
  std::vector<std::string> copies;
  for (int i = 0; i < 4; ++i) {
    copies.push_back(dir.path("copy" + std::to_string(i) + ".syn"));
    std::filesystem::copy_file(dir.path("p.syn"), copies.back());
  }
  for (const char* jobs : {"1", "4"}) {
    const std::string out = dir.path(std::string("out") + jobs);
    std::vector<std::string> args = {"render", "-q", "-j", jobs, "-o", out + "/"};
    args.insert(args.end(), copies.begin(), copies.end());
    ASSERT_EQ(runTool(args).status, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(
          audioFrames(out + "/copy" + std::to_string(i) + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16),
          alone.buffer)
          << "copy " << i << " with -j " << jobs;
    }
  }
}

// Checks the library's progress callback and not the tool: record stores the done and total of
// each call, and done must climb in steps of 200 frames to the full length.
TEST(ToolRender, ProgressCountReachesTheTotal) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(2).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender r = renderInFreshProcess(preset);
  ASSERT_EQ(r.result, 1);
  const auto total = static_cast<int32_t>(r.buffer.size() / 4);
  ASSERT_FALSE(r.progressDone.empty());
  // Division rounded up, because a last step shorter than 200 frames still gets its call: 1,000
  // frames give 1199 / 200 = 5 calls, 1,001 give 1200 / 200 = 6.
  EXPECT_EQ(r.progressDone.size(), static_cast<size_t>((total + 199) / 200));
  for (size_t i = 0; i < r.progressDone.size(); ++i) {
    EXPECT_EQ(r.progressTotal[i], total);
    // The last step is cut to the total: for 1,001 frames the calls report 200, 400, 600, 800,
    // 1000 and then 1001.
    EXPECT_EQ(r.progressDone[i], std::min<int32_t>(static_cast<int32_t>(i + 1) * 200, total));
  }
  EXPECT_EQ(r.progressDone.back(), total);
}

TEST(ToolRender, OlderFilesRenderThroughTheLegacyStandIn) {
  Scratch dir;
  const std::string preset = dir.path("old.syn");
  writeBytes(preset, {'S', 'Y', 'N', 'T', 'H', 1, 0, 0, 0});
  const LibraryRender expected = renderInFreshProcess(preset);
  const ToolRun run = runTool({"render", preset, "-o", dir.path("old.wav")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("rendered by the legacy stand-in"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(preset + ": warning: renders silence: older file version, handled by "
                                  "the legacy library"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(audioFrames(dir.path("old.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16), expected.buffer);
}

TEST(ToolRender, DefaultNamesFollowThePreset) {
  Scratch dir;
  ASSERT_EQ(audiblePreset(0).saveToFile(dir.path("tune.syn").c_str(), 2, 15), 1);
  // Made beforehand because the -o path below has no trailing slash. A plain name that does not
  // exist is taken as a file, as "noextension" is in TheExtensionPicksTheFormat.
  std::filesystem::create_directory(dir.path("folder"));
  ASSERT_EQ(runTool({"render", dir.path("tune.syn"), "-o", dir.path("folder"), "--format", "aiff"})
                .status,
            0);
  EXPECT_TRUE(std::filesystem::exists(dir.path("folder/tune.aiff")));
  // One entry in all, so nothing else may stay beside the output. The braces make a default
  // directory_iterator, which is the end iterator.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("folder")), {}), 1);
}

TEST(ToolRender, AFailedRenderLeavesNoFile) {
  Scratch dir;
  kv::Preset p = audiblePreset(0);
  p.tailTicks = -30000;  // a length no buffer holds
  ASSERT_EQ(p.saveToFile(dir.path("long.syn").c_str(), 2, 15), 1);
  const ToolRun run = runTool({"render", dir.path("long.syn"), "-o", dir.path("long.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("long.syn: render failed"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("long.wav")));
  // path("") is the scratch folder itself. Its one entry is long.syn, so a partly written file
  // under another name would be noticed too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1);
}

TEST(ToolRender, TheExtensionPicksTheFormat) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender expected = renderInFreshProcess(preset);
  struct Case {
    std::vector<std::string> options;
    const char* file;
    int format;  // as libsndfile reads it back
    // False for MP3 and Vorbis, whose decoded samples differ from the ones that went in; for those
    // only the format is checked.
    bool lossless;
  };
  const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const Case cases[] = {
      {{}, "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
      {{}, "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
      {{}, "a.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
      {{}, "noextension", wav, true},
      {{"--format", "flac"}, "b", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
      {{"--format", "flac", "--force-format"}, "flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
      {{"--format", "wav"}, "c.take", wav, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", preset, "-o", dir.path(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << c.file << ": " << run.err;
    SF_INFO info{};
    SNDFILE* sf = sf_open(dir.path(c.file).c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << c.file;
    sf_close(sf);
    EXPECT_EQ(info.format, c.format) << c.file;
    if (c.lossless) {
      EXPECT_EQ(audioFrames(dir.path(c.file), c.format), expected.buffer) << c.file;
    }
  }
}

// Neither new nor deeper exists yet, so the trailing slash alone says that a folder is meant, and
// both levels have to be created before tune.wav can be written.
TEST(ToolRender, AFolderNameTakesOnePresetToo) {
  Scratch dir;
  const std::string preset = dir.path("tune.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  const ToolRun run = runTool({"render", preset, "-o", dir.path("new/deeper/")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("-> " + dir.path("new/deeper/tune.wav") + ":"), std::string::npos)
      << run.err;
  EXPECT_EQ(audioFrames(dir.path("new/deeper/tune.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16),
            renderInFreshProcess(preset).buffer);
}

// Key numbers count semitones from C0, 12 to the octave: F#2 is 24 + 6 = 30, and Eb3 is 36 + 3 =
// 39, shown with a sharp as D#3. B#8 is 96 + 12 = 108 and so the same key as C9.
TEST(ToolRender, KeysByNumberOrNameAndAsTheEnginePlaysThem) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(1).saveToFile(preset.c_str(), 2, 15), 1);
  struct Case {
    const char* key;
    int32_t number;
    const char* shown;
  };
  // In "bb0" the first letter is the note and the second the flat, so it is 11 - 1 = 10; note
  // letters are accepted in lower case.
  const Case cases[] = {
      {"C4", 48, "key C4 (48)"},   {"F#2", 30, "key F#2 (30)"},  {"Eb3", 39, "key D#3 (39)"},
      {"bb0", 10, "key A#0 (10)"}, {"0", 0, "key C0 (0)"},       {"108", 108, "key C9 (108)"},
      {"C9", 108, "key C9 (108)"}, {"B#8", 108, "key C9 (108)"},
  };
  for (const Case& c : cases) {
    const ToolRun run =
        runTool({"render", preset, "--key", c.key, "--single-note", "-o", dir.path("k.wav")});
    ASSERT_EQ(run.status, 0) << c.key << ": " << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    EXPECT_EQ(audioFrames(dir.path("k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16),
              renderInFreshProcess(preset, c.number, -1, 0).buffer)
        << c.key;
  }
  // A stored key beyond the pitch tables plays as C9.
  kv::Preset high = audiblePreset(1);
  high.sequenceOff = 1;
  // No --key is given here, so the key comes from the preset file, and only the report is checked.
  // -1 is a stored key in this list, one semitone below C0 and so named B-1 (-12 + 11), not the
  // default of renderInFreshProcess.
  for (const auto& [stored, shown] :
       std::vector<std::pair<int16_t, std::string>>{{200, "key 200, plays C9"},
                                                    {-1, "key -1, plays B-1"},
                                                    {700, "key 700, plays G#3 +64 cents"}}) {
    high.key = stored;
    ASSERT_EQ(high.saveToFile(dir.path("high.syn").c_str(), 2, 15), 1);
    const ToolRun run = runTool({"render", dir.path("high.syn"), "-o", dir.path("h.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(shown), std::string::npos) << run.err;
  }
}

TEST(ToolRender, SilentPresetsAreWarnedAbout) {
  Scratch dir;
  struct Case {
    const char* json;
    const char* warning;  // empty: none
  };
  // The second and third cases set an output level of 100 so that the level is not what makes them
  // silent, and the reason under test is the one reported.
  const Case cases[] = {
      {"{}", "renders silence: the voice filter's output level is 0"},
      {R"({"filter": {"outputLevel": 100}, "envelopes": [{"levels": [0, 256]}]})",
       "renders silence: the amplitude envelope never opens"},
      {R"({"filter": {"outputLevel": 100}, "generators": [{"off": 1}]})",
       "renders silence: every oscillator is off"},
      {R"({"filter": {"outputLevel": 100}})", ""},
      {R"({"filterMode": 8787})", ""},
  };
  for (const Case& c : cases) {
    writeText(dir.path("p.json"), c.json);
    ASSERT_EQ(runTool({"preset", "build", dir.path("p.json"), "-o", dir.path("p.syn")}).status, 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", dir.path("p.syn"), "-o", dir.path("p.wav")},
          std::vector<std::string>{"info", dir.path("p.syn")}}) {
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string warning = dir.path("p.syn") + ": warning: " + c.warning;
      // With no warning expected, the word may not appear at all. The output can hold the scratch
      // path, which is built from the test's name, so renaming this test to contain "warning"
      // would make it fail here.
      if (*c.warning != '\0') {
        EXPECT_NE(run.err.find(warning), std::string::npos) << args[0] << " " << c.json << "\n"
                                                            << run.err;
      } else {
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << args[0] << " " << c.json;
      }
    }
  }
}

}  // namespace
}  // namespace kvtest
