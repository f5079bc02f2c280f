// kv2wav render: what it writes is the library's buffer, sample for sample,
// whatever else it renders alongside.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// The frames of an audio file as interleaved little-endian 16-bit bytes,
// after checking it is 16-bit stereo at 44,100 Hz.
std::vector<uint8_t> audioFrames(const std::string& path, int format) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(sf, nullptr) << path << ": " << sf_strerror(nullptr);
  if (sf == nullptr) {
    return {};
  }
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, format);
  std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(sf, samples.data(), info.frames), info.frames);
  sf_close(sf);
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xff));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
  }
  return bytes;
}

bool silent(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(ToolRender, AudioFilesHoldTheLibrarysBuffer) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  struct Case {
    std::vector<std::string> options;
    const char* file;
    int format;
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
    ASSERT_FALSE(silent(expected.buffer));
    std::vector<std::string> args = {"render", preset, "-o", dir.path(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(audioFrames(dir.path(c.file), c.format), expected.buffer) << c.file;
    const std::string frames = std::to_string(expected.buffer.size() / 4) + " frames";
    EXPECT_NE(run.err.find(frames), std::string::npos) << run.err;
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
  const ToolRun toStdout = runTool({"render", preset, "-o", "-", "--format", "raw", "--quiet"});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.err.empty()) << toStdout.err;
  EXPECT_EQ(std::vector<uint8_t>(toStdout.out.begin(), toStdout.out.end()), expected.buffer);
  ASSERT_EQ(runTool({"render", preset, "-o", dir.path("x.raw")}).status, 0);
  EXPECT_EQ(readBytes(dir.path("x.raw")), expected.buffer);
}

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
  const Batch batches[] = {{{0, 1, 2}, "1"}, {{2, 0, 1}, "1"}, {{1, 2, 0}, "3"}};
  for (const Batch& b : batches) {
    const std::string out = dir.path(std::string("out") + std::to_string(b.order[0]) + b.jobs);
    std::vector<std::string> args = {"render", "-j", b.jobs, "-o", out};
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

TEST(ToolRender, ProgressCountReachesTheTotal) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(2).saveToFile(preset.c_str(), 2, 15), 1);
  const LibraryRender r = renderInFreshProcess(preset);
  ASSERT_EQ(r.result, 1);
  const auto total = static_cast<int32_t>(r.buffer.size() / 4);
  ASSERT_FALSE(r.progressDone.empty());
  EXPECT_EQ(r.progressDone.size(), static_cast<size_t>((total + 199) / 200));
  for (size_t i = 0; i < r.progressDone.size(); ++i) {
    EXPECT_EQ(r.progressTotal[i], total);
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
  EXPECT_EQ(audioFrames(dir.path("old.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16), expected.buffer);
}

TEST(ToolRender, DefaultNamesFollowThePreset) {
  Scratch dir;
  ASSERT_EQ(audiblePreset(0).saveToFile(dir.path("tune.syn").c_str(), 2, 15), 1);
  std::filesystem::create_directory(dir.path("folder"));
  ASSERT_EQ(runTool({"render", dir.path("tune.syn"), "-o", dir.path("folder"), "--format", "aiff"})
                .status,
            0);
  EXPECT_TRUE(std::filesystem::exists(dir.path("folder/tune.aiff")));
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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1);
}

}  // namespace
}  // namespace kvtest
