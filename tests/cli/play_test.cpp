// `kv2wav play` through ALSA's file plugin: a device of a test asoundrc that
// writes every frame it is given into a file and takes them as fast as they
// come. What reaches it is what `kv2wav render --format raw` writes; --watch
// switches at a bar; no device and Ctrl-C end the tool as they should.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kv2wav.h"
#include "render/golden_presets.h"
#include "tool_run.h"

namespace {

using kvtest::runTool;
using kvtest::Scratch;

#if defined(KV2WAV_ALSA)

constexpr uint16_t kNormaliseAndFades = 12;

class ToolPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::writeText(dir_.path("asoundrc"),
                      "pcm.capture {\n  type file\n  slave.pcm { type null }\n"
                      "  file \"" +
                          capture() + "\"\n  format \"raw\"\n}\n");
    ::setenv("ALSA_CONFIG_PATH", dir_.path("asoundrc").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ALSA_CONFIG_PATH"); }

  std::string capture() const { return dir_.path("capture.raw"); }
  std::string save(const std::string& name, kv::Preset p) const {
    p.renderOptions = static_cast<uint16_t>(p.renderOptions & ~kNormaliseAndFades);
    const std::string path = dir_.path(name + ".syn");
    EXPECT_EQ(p.saveToFile(path.c_str(), 2, 15), 1);
    return path;
  }
  std::string example(const std::string& name) const {
    kv::Preset p;
    EXPECT_EQ(p.loadFromFile((std::string(KV2WAV_EXAMPLES) + "/" + name + ".syn").c_str()), 1);
    return save(name, p);
  }
  // The tool's render of the preset as raw frames.
  std::vector<uint8_t> rendered(const std::string& preset, std::vector<std::string> options) const {
    const std::string raw = dir_.path("render.raw");
    std::vector<std::string> args = {"render", preset, "-o", raw, "--quiet", "--force-format"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(runTool(args).status, 0);
    return kvtest::readBytes(raw);
  }
  kvtest::ToolRun play(const std::string& preset, std::vector<std::string> options) const {
    ::unlink(capture().c_str());
    std::vector<std::string> args = {"play", preset, "--device", "capture"};
    args.insert(args.end(), options.begin(), options.end());
    return runTool(args);
  }

  Scratch dir_;
};

// The frames a live render of the preset file plays with no events (its
// pattern looping), from `skip` on.
std::vector<uint8_t> livePattern(const std::string& preset, int64_t skip, int64_t frames) {
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  EXPECT_EQ(loadPreset(handle, preset.c_str()), 1);
  EXPECT_EQ(kvLiveStart(renderer, handle, &request), 1);
  std::vector<int16_t> block(2 * 1000);
  std::vector<uint8_t> out;
  for (int64_t at = 0; at < skip + frames;) {
    const int64_t n = std::min<int64_t>(1000, skip + frames - at);
    EXPECT_EQ(kvLiveRender(renderer, nullptr, 0, block.data(), static_cast<int32_t>(n)), 1);
    for (int64_t i = 0; i < n; ++i) {
      if (at + i >= skip) {
        for (const int16_t s : {block[2 * i], block[2 * i + 1]}) {
          out.push_back(static_cast<uint8_t>(s & 0xFF));
          out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
      }
    }
    at += n;
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  return out;
}

// A bar of the stored preset in frames, as the sequencer counts them.
int64_t barFrames(const kv::Preset& p) {
  const double perTick = 44.1 / (p.tempo * 0.008333333333333333);
  return static_cast<int64_t>(static_cast<uint32_t>(perTick * 2000)) * (p.doubleLength ? 2 : 1);
}

int patternBars(const kv::Preset& p) {
  int last = -1;
  for (int s = 0; s < 128; ++s) {
    last = p.notes[s] >= 0 ? s : last;
  }
  return last < 0 ? 1 : last / 16 + 1;
}

// A single note of three passes with a release pass, an echo and a tail.
kv::Preset passesOfANote() {
  kv::Preset p = kv::golden::plainNote();
  p.repeatCount = 3;
  p.tailTicks = 120;
  p.renderOptions = kv::kRenderReleasePass | kv::kRenderAddDelay;
  p.effects.fxBypass = 0;
  p.effects.fxDelay = 70;
  p.envelopes[0].times[1] = 20;
  p.envelopes[0].levels[1] = 255;
  p.envelopes[0].times[2] = 90;
  p.envelopes[0].levels[2] = 0;
  return p;
}

// Invariant: the frames that reach the device are the render's, for every
// kind of preset (single notes and patterns, passes, tails, echoes, half
// rate), key and tempo, and the command line's notes.
TEST_F(ToolPlay, TheDeviceGetsWhatRenderWrites) {
  struct Case {
    std::string preset;
    std::vector<std::string> options;
  };
  std::vector<Case> cases;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    const kv::Preset p = c.build();
    if (c.sequenceBars == 0 || (p.sequenceOff == 0 && (p.renderOptions & kv::kRenderReleasePass))) {
      continue;  // a single note of a sequence, a pattern's release pass: not played live
    }
    std::vector<std::string> options;
    if (c.key >= 0) {
      options = {"--key", std::to_string(c.key)};
    }
    if (c.tempo >= 0) {
      options.insert(options.end(), {"--tempo", std::to_string(c.tempo)});
    }
    cases.push_back({save(c.name, p), options});
  }
  cases.push_back({save("passes_of_a_note", passesOfANote()), {}});
  cases.push_back(
      {save("passes_of_a_note_at_a_key", passesOfANote()), {"--key", "F#3", "--tempo", "77"}});
  for (const char* name : {"acid_bass", "additive_organ", "chorus_pad", "noise_percussion"}) {
    cases.push_back({example(name), {}});
  }
  const std::string acid = example("acid_bass");
  cases.push_back({acid, {"--key", "F#2", "--tempo", "97"}});
  cases.push_back({acid, {"--notes", "C2~ D2 . E2! F#3/ G2 . . C3"}});
  cases.push_back({acid, {"--midi", std::string(KV2WAV_MIDI_FIXTURES) + "/basic.mid"}});
  cases.push_back(
      {example("chorus_pad"), {"--midi", std::string(KV2WAV_MIDI_FIXTURES) + "/legato.mid"}});
  for (const Case& c : cases) {
    const kvtest::ToolRun run = play(c.preset, c.options);
    ASSERT_EQ(run.status, 0) << c.preset << "\n" << run.err;
    EXPECT_EQ(run.err.find("note:"), std::string::npos) << run.err;
    const std::vector<uint8_t> expected = rendered(c.preset, c.options);
    const std::vector<uint8_t> got = kvtest::readBytes(capture());
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(got.size(), expected.size()) << c.preset;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin(),
                           got.begin() + static_cast<long>(std::min(got.size(), expected.size()))))
        << c.preset << " " << (c.options.empty() ? "" : c.options[0]);
  }
}

// What a live render leaves out is said once, and the rest still plays.
TEST_F(ToolPlay, NormalisingFadingAndAReleasePassAreSaidToBeLeftOut) {
  const std::string bell = dir_.path("bell.syn");
  ASSERT_EQ(runTool({"preset", "set", std::string(KV2WAV_EXAMPLES) + "/fm_bell.syn",
                     "renderOptions=15", "-o", bell})
                .status,
            0);
  const kvtest::ToolRun run = play(bell, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("note: the preset asks to normalise, fade in and out, play the release "
                         "pass; a live render does not (kv2wav render does)"),
            std::string::npos)
      << run.err;
  // Up to the end of the passes, the render before its normalising and fading
  // (to the start of the effects' 200-frame block that holds it: they take
  // the voice's level at the end of each block).
  kv::Preset p;
  ASSERT_EQ(p.loadFromFile(bell.c_str()), 1);
  auto passes =
      static_cast<size_t>(barFrames(p) * patternBars(p) * std::max<int>(1, p.repeatCount));
  passes -= passes % 200;
  const std::vector<uint8_t> expected = rendered(save("bell_plain", p), {});
  const std::vector<uint8_t> got = kvtest::readBytes(capture());
  ASSERT_GE(got.size(), 4 * passes);
  ASSERT_GE(expected.size(), 4 * passes);
  EXPECT_TRUE(
      std::equal(got.begin(), got.begin() + static_cast<long>(4 * passes), expected.begin()));
}

TEST_F(ToolPlay, WithoutADeviceItSaysSoAndPointsToRender) {
  const std::string acid = example("acid_bass");
  kvtest::writeText(dir_.path("empty.conf"), "");
  ::setenv("ALSA_CONFIG_PATH", dir_.path("empty.conf").c_str(), 1);
  for (const char* device : {"default", "no_such_device"}) {
    const kvtest::ToolRun run = runTool({"play", acid, "--device", device});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(std::string("kv2wav: play: no audio device ") + device),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("kv2wav render " + acid + " -o FILE.wav"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ALSA lib"), std::string::npos) << run.err;
  }
}

TEST_F(ToolPlay, WhatCannotPlayIsRefusedWithTheReason) {
  const std::string note = save("note", kv::golden::plainNote());
  const std::string junk = dir_.path("junk.syn");
  kvtest::writeText(junk, "not a preset");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"play", note, "--key", "C8", "--device", "capture"},
       1,
       "a single note plays live at keys 0 to 72 (C0 to C6), not C8 (96)"},
      {{"play", junk, "--device", "capture"}, 1, "kv2wav: " + junk + ": "},
      {{"play", dir_.path("missing.syn"), "--device", "capture"}, 1, "missing.syn"},
      {{"play", "-", "--watch"}, 2, "--watch needs a preset file"},
      {{"play", note, "--notes", "C2 X9"}, 1, "X9"},
  };
  for (const Case& c : cases) {
    const kvtest::ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// Waits for a condition the tool brings about, without which the test fails.
template <typename Condition>
bool eventually(Condition done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

long sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string textOf(const std::string& path) {
  const std::vector<uint8_t> bytes = kvtest::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(ToolPlay, CtrlCStopsAtOnceAndLeavesNothingRunning) {
  const std::string acid = example("acid_bass");
  const pid_t pid =
      kvtest::startTool({"play", acid, "--loop", "--device", "capture"}, dir_.path("err"));
  ASSERT_TRUE(eventually([&] { return sizeOf(capture()) > 4 * 44100; }));
  ::kill(pid, SIGINT);
  const int status = kvtest::waitTool(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(::kill(pid, 0), -1);  // gone, threads and all
  const std::string err = textOf(dir_.path("err"));
  EXPECT_EQ(err.find("kv2wav:"), std::string::npos) << err;
  // What reached the device is the pattern looping.
  const std::vector<uint8_t> got = kvtest::readBytes(capture());
  const std::vector<uint8_t> expected = livePattern(acid, 0, static_cast<int64_t>(got.size() / 4));
  EXPECT_TRUE(got == expected);
}

// A rewritten file takes over at a bar, where its own pattern is at that bar;
// a file that does not load is reported and the old preset plays on.
TEST_F(ToolPlay, WatchSwitchesToTheRewrittenFileAtTheNextBar) {
  const std::string acid = example("acid_bass");
  const std::string work = dir_.path("work.syn");
  const std::string changed = dir_.path("changed.syn");
  ASSERT_EQ(runTool({"preset", "set", acid, "tempo=100", "filter.cutoff=70", "-o", changed}).status,
            0);
  std::filesystem::copy_file(acid, work);
  const std::string err = dir_.path("err");
  const pid_t pid =
      kvtest::startTool({"play", work, "--watch", "--loop", "--device", "capture"}, err);
  ASSERT_TRUE(eventually([&] { return sizeOf(capture()) > 4 * 44100; }));
  kvtest::writeText(dir_.path("junk"), "not a preset");
  std::filesystem::rename(dir_.path("junk"), work);
  ASSERT_TRUE(eventually([&] { return textOf(err).find("plays on") != std::string::npos; }))
      << textOf(err);
  std::filesystem::copy_file(changed, dir_.path("next"));
  std::filesystem::rename(dir_.path("next"), work);
  ASSERT_TRUE(eventually([&] { return textOf(err).find("reloaded") != std::string::npos; }));
  const std::string text = textOf(err);
  EXPECT_NE(text.find("kv2wav: " + work + ": is not a preset file"), std::string::npos) << text;
  const std::string said = "reloaded, playing from bar ";
  const size_t at = text.find(said);
  ASSERT_NE(at, std::string::npos) << text;
  const int64_t bars = std::stoll(text.substr(at + said.size())) - 1;

  kv::Preset before;
  kv::Preset after;
  ASSERT_EQ(before.loadFromFile(acid.c_str()), 1);
  ASSERT_EQ(after.loadFromFile(changed.c_str()), 1);
  const int64_t switchAt = bars * barFrames(before);
  const int64_t from = bars * barFrames(after);
  const int64_t pass = patternBars(after) * barFrames(after);
  const int64_t start = std::max<int64_t>(0, (from / pass - 1) * pass);
  const int64_t compared = 3 * barFrames(after);
  ASSERT_TRUE(eventually([&] { return sizeOf(capture()) > 4 * (switchAt + compared); }));
  ::kill(pid, SIGINT);
  kvtest::waitTool(pid);
  const std::vector<uint8_t> got = kvtest::readBytes(capture());
  ASSERT_GE(static_cast<int64_t>(got.size()), 4 * (switchAt + compared));
  const std::vector<uint8_t> old = livePattern(acid, 0, switchAt);
  EXPECT_TRUE(std::equal(old.begin(), old.end(), got.begin()));
  const std::vector<uint8_t> next = livePattern(changed, from - start, compared);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), got.begin() + 4 * switchAt));
}

// After a render that does not loop, --watch waits and plays the rewritten
// file from its start.
TEST_F(ToolPlay, WatchAfterTheEndPlaysTheRewrittenFileWhole) {
  const std::string acid = example("acid_bass");
  const std::string pad = example("chorus_pad");
  const std::string work = dir_.path("work.syn");
  std::filesystem::copy_file(acid, work);
  const std::string err = dir_.path("err");
  const pid_t pid = kvtest::startTool({"play", work, "--watch", "--device", "capture"}, err);
  const std::vector<uint8_t> first = rendered(acid, {});
  const std::vector<uint8_t> second = rendered(pad, {});
  ASSERT_TRUE(eventually([&] { return sizeOf(capture()) >= static_cast<long>(first.size()); }));
  std::filesystem::copy_file(pad, dir_.path("next"));
  std::filesystem::rename(dir_.path("next"), work);
  ASSERT_TRUE(eventually(
      [&] { return sizeOf(capture()) >= static_cast<long>(first.size() + second.size()); }));
  ASSERT_TRUE(eventually(
      [&] { return textOf(err).find("reloaded, playing from its start") != std::string::npos; }));
  ::kill(pid, SIGINT);
  kvtest::waitTool(pid);
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(kvtest::readBytes(capture()) == expected);
}

#else

TEST(ToolPlay, BuiltWithoutAlsaThereIsNoDevice) {
  const kvtest::ToolRun run = runTool({"play", std::string(KV2WAV_EXAMPLES) + "/acid_bass.syn"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("built without ALSA"), std::string::npos) << run.err;
}

#endif

}  // namespace
