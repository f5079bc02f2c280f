// The plugins' state, refused presets, parameters at their frames and the
// audio callback's rules (the host's floating-point mode, no allocation), in
// both formats.
#include <gtest/gtest.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kv2wav.hpp"
#include "plugin_host.h"
#include "plugin_state.h"
#include "render/golden_presets.h"

namespace {

using kv2wav::plugin::Mode;
using kvtest::plugin::HostEvent;
using kvtest::plugin::PluginHost;
using kvtest::plugin::Take;
using kvtest::plugin::Transport;

constexpr const char* kFormats[] = {"clap", "lv2"};
constexpr int64_t kFrames = 3 * 44100;
constexpr Transport kRolling{true, 120, 0};

std::unique_ptr<PluginHost> open(const std::string& format, double rate = 44100) {
  return format == "clap" ? kvtest::plugin::openClap(KV2WAV_CLAP_FILE, rate)
                          : kvtest::plugin::openLv2(KV2WAV_LV2_BUNDLE, rate);
}

std::vector<uint8_t> preset(const char* name) {
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    if (std::string(c.name) == name) {
      return c.build().fileImage(2, 15);
    }
  }
  return {};
}

uint32_t parameterIndex(const std::string& name) {
  for (int32_t i = 0; i < kvParameterCount(); ++i) {
    KvParameterInfo info{};
    kvParameterInfo(i, &info);
    if (name == info.name) {
      return static_cast<uint32_t>(i);
    }
  }
  ADD_FAILURE() << "no parameter " << name;
  return 0;
}

Take playPreset(const std::string& format, const std::vector<uint8_t>& state,
                const std::vector<HostEvent>& events = {}, int32_t block = 512,
                double rate = 44100) {
  const auto host = open(format, rate);
  EXPECT_TRUE(host->loadState(state));
  return kvtest::plugin::play(*host, events, kFrames, block, kRolling);
}

bool same(const Take& a, const Take& b) {
  return a.left == b.left && a.right == b.right;
}

bool audible(const Take& take) {
  for (const float s : take.left) {
    if (s != 0.0f) return true;
  }
  return false;
}

// Parameter changes at the first frame, saved, restored into a fresh instance
// of either format: what the first played. A plain .syn state saves as its
// bytes, the settings after them.
TEST(PluginState, SavedAndRestoredPlaysTheSameInEitherFormat) {
  const std::vector<uint8_t> bytes = preset("all_effects");
  const std::vector<HostEvent> changes = {
      kvtest::plugin::parameterAt(0, parameterIndex("filter.cutoff"), 77),
      kvtest::plugin::parameterAt(0, parameterIndex("effects.fxFeedback"), 61),
      kvtest::plugin::parameterAt(0, parameterIndex("outputGain"), 140)};
  for (const char* from : kFormats) {
    const auto host = open(from);
    ASSERT_TRUE(host->loadState(bytes));
    const std::vector<uint8_t> plain = host->saveState();
    ASSERT_GE(plain.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), plain.begin())) << from;
    const Take played = kvtest::plugin::play(*host, changes, kFrames, 512, kRolling);
    ASSERT_TRUE(audible(played));
    const std::vector<uint8_t> saved = host->saveState();
    EXPECT_NE(saved, plain) << from;
    for (const char* to : kFormats) {
      EXPECT_TRUE(same(playPreset(to, saved), played)) << from << " to " << to;
    }
  }
}

// A state or preset file the plugin cannot play leaves the preset playing.
TEST(PluginState, ARefusedPresetKeepsThePrevious) {
  const std::vector<uint8_t> good = preset("plain_sequence");
  std::vector<uint8_t> legacy = good;
  legacy[5] = 1;  // the older file version, which the live render does not play
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'e', 's', 'e', 't'},
      std::vector<uint8_t>(good.begin(), good.begin() + 300),
      legacy};
  for (const char* format : kFormats) {
    const Take before = playPreset(format, good);
    ASSERT_TRUE(audible(before));
    for (size_t k = 0; k < bad.size(); ++k) {
      const auto host = open(format);
      ASSERT_TRUE(host->loadState(good));
      const bool loaded = host->loadState(bad[k]);
      if (std::string(format) == "clap") {
        EXPECT_FALSE(loaded) << k;  // DPF's LV2 restore reports success whatever it finds
      }
      const Take after = kvtest::plugin::play(*host, {}, kFrames, 512, kRolling);
      EXPECT_TRUE(same(after, before)) << format << " blob " << k;
      EXPECT_EQ(host->saveState(), kv2wav::plugin::encodeState({good, {}})) << format;
    }
  }
}

// LV2's "load preset file" (patch:Set of the file path): a bad file keeps the
// preset, a good one replaces it.
TEST(PluginState, Lv2LoadsAPresetFileFromThePath) {
  const std::string dir = ::testing::TempDir() + "kv2wav_plugin_files";
  std::filesystem::create_directories(dir);
  const std::string badFile = dir + "/bad.syn", goodFile = dir + "/good.syn";
  const std::vector<uint8_t> good = preset("all_effects");
  for (const auto& [path, bytes] :
       {std::pair{badFile, std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        std::pair{goodFile, good}}) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  const std::vector<uint8_t> first = preset("plain_sequence");
  const auto host = open("lv2");
  ASSERT_TRUE(host->loadsFiles());
  ASSERT_TRUE(host->loadState(first));
  const Take kept = kvtest::plugin::play(
      *host, {kvtest::plugin::presetFileAt(0, badFile), kvtest::plugin::presetFileAt(0, dir)},
      kFrames, 512, kRolling);
  EXPECT_TRUE(same(kept, playPreset("lv2", first)));
  kvtest::plugin::play(*host, {kvtest::plugin::presetFileAt(0, goodFile)}, 1024, 512, kRolling);
  EXPECT_EQ(host->saveState(), kv2wav::plugin::encodeState({good, {}}));
}

// A parameter change inside a block: at its frame in CLAP, at the block's
// start in LV2 (a control port holds one value a block). The reference is the
// library's live render with the change at that frame.
TEST(PluginParameters, ChangesApplyAtTheirFrameWhereTheFormatCarriesFrames) {
  const std::vector<uint8_t> bytes = preset("all_effects");
  const uint32_t cutoff = parameterIndex("filter.cutoff");
  const auto reference = [&](int32_t frame) {
    kv2wav::Renderer renderer;
    const kv2wav::Preset p = kv2wav::Preset::fromBytes(bytes);
    kv2wav::LiveRender live(renderer, p, {-1, -1, false, {}});
    std::vector<int16_t> frames(2 * 4096);
    live.render({{0, KV_LIVE_NOTE_ON, 36, 90},
                 {frame, KV_LIVE_PARAMETER, static_cast<int32_t>(cutoff), 40}},
                frames);
    return frames;
  };
  ASSERT_NE(reference(3000), reference(0));
  for (const char* format : kFormats) {
    const auto host = open(format);
    ASSERT_TRUE(host->loadState(kv2wav::plugin::encodeState({bytes, {Mode::note, 100}})));
    const Take take = kvtest::plugin::play(
        *host,
        {kvtest::plugin::midiAt(0, 0x90, 48, 90), kvtest::plugin::parameterAt(3000, cutoff, 40)},
        4096, 4096, {});
    const std::vector<int16_t> expected = reference(std::string(format) == "clap" ? 3000 : 0);
    int64_t differ = -1;
    for (size_t i = 0; i < 4096 && differ < 0; ++i) {
      if (take.left[i] != expected[2 * i] / 32768.0f ||
          take.right[i] != expected[2 * i + 1] / 32768.0f) {
        differ = static_cast<int64_t>(i);
      }
    }
    EXPECT_EQ(differ, -1) << format;
  }
}

// The transport started inside a bar starts the pattern at the next bar line;
// stopped, it ends the pattern's sound there (the echo rings on). The
// reference is the library's live render of the pattern.
TEST(PluginTransport, ThePatternStartsAtABarLineAndStopsWithTheTransport) {
  const std::vector<uint8_t> bytes = preset("all_effects");
  const int64_t late = 3 * 22050;  // three beats at 120 BPM
  const int64_t stop = 60 * 2048;
  const auto reference = [&](int64_t frames) {
    kv2wav::Renderer renderer;
    const kv2wav::Preset p = kv2wav::Preset::fromBytes(bytes);
    kv2wav::LiveRender live(renderer, p, {-1, 120, true, {}});
    std::vector<int16_t> out(static_cast<size_t>(2 * frames));
    std::vector<int16_t> tail(static_cast<size_t>(2 * (frames - (stop - late))));
    std::vector<int16_t> head(static_cast<size_t>(2 * (stop - late)));
    live.render({}, head);
    live.render({{0, KV_LIVE_ALL_NOTES_OFF, 0, 0}}, tail);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<int64_t>(head.size()));
    return out;
  };
  Transport transport{true, 120, 0, 1.0, stop};
  for (const char* format : kFormats) {
    const auto host = open(format);
    ASSERT_TRUE(host->loadState(bytes));
    const Take take = kvtest::plugin::play(*host, {}, stop + 44100, 2048, transport);
    const std::vector<int16_t> expected = reference(stop + 44100 - late);
    int64_t differ = -1;
    for (int64_t i = 0; i < stop + 44100 && differ < 0; ++i) {
      const auto at = static_cast<size_t>(i);
      const float l = i < late ? 0.0f : expected[2 * (at - late)] / 32768.0f;
      const float r = i < late ? 0.0f : expected[2 * (at - late) + 1] / 32768.0f;
      differ = take.left[at] != l || take.right[at] != r ? i : -1;
    }
    EXPECT_EQ(differ, -1) << format;
  }
}

// At 48,000 Hz the plugin plays the tool's `render --rate 48000` of the same
// pattern, its reported latency later, sample for sample, until the converter
// reaches the end of the pattern's first pass (where the offline render's
// tail differs from a pattern that loops).
TEST(PluginRates, AnotherRateIsTheToolsResampledRender) {
  const kv::golden::GoldenCase& c = kv::golden::kGoldenCases[4];
  ASSERT_EQ(std::string(c.name), "all_effects");
  kv::Preset p = c.build();
  p.renderOptions =
      static_cast<uint16_t>(p.renderOptions & ~(kv::kRenderNormalise | kv::kRenderFades));
  const std::string dir = ::testing::TempDir() + "kv2wav_plugin_rate";
  std::filesystem::create_directories(dir);
  const std::string syn = dir + "/all_effects.syn", raw = dir + "/out.raw";
  ASSERT_EQ(p.saveToFile(syn.c_str(), 2, 15), 1);
  const std::string tool = std::string("'") + KV2WAV_TOOL + "'";
  ASSERT_EQ(std::system((tool + " render '" + syn + "' --rate 48000 --bits float -o '" + raw +
                         "' --force-format --quiet")
                            .c_str()),
            0);
  std::vector<float> expected;
  FILE* in = std::fopen(raw.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  float pair[2];
  while (std::fread(pair, sizeof pair, 1, in) == 1) {
    expected.insert(expected.end(), pair, pair + 2);
  }
  std::fclose(in);
  const int64_t pass = 169344;  // all_effects' first pass at 44,100 Hz
  const auto compared = static_cast<int64_t>((pass - 400) * 48000.0 / 44100.0);
  ASSERT_GT(static_cast<int64_t>(expected.size() / 2), compared);
  for (const char* format : kFormats) {
    for (const int32_t block : {512, -5}) {
      const auto host = std::string(format) == "clap"
                            ? kvtest::plugin::openClap(KV2WAV_CLAP_FILE, 48000)
                            : kvtest::plugin::openLv2(KV2WAV_LV2_BUNDLE, 48000);
      ASSERT_TRUE(host->loadState(p.fileImage(2, 15)));
      const Transport rolling{true, static_cast<double>(p.tempo), 0};
      const Take take = kvtest::plugin::play(*host, {}, compared + 1000, block, rolling);
      const int64_t latency = host->latency();
      EXPECT_GT(latency, 0) << format;
      int64_t differ = -1;
      for (int64_t i = 0; i < compared && differ < 0; ++i) {
        const auto at = static_cast<size_t>(i + latency);
        if (take.left[at] != expected[2 * static_cast<size_t>(i)] ||
            take.right[at] != expected[2 * static_cast<size_t>(i) + 1]) {
          differ = i;
        }
      }
      EXPECT_EQ(differ, -1) << format << " block " << block;
    }
  }
}

uint32_t flushToZero() {
  return _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;
}

// A host thread in flush-to-zero mode hears the same and keeps its mode, at
// 44,100 Hz and through the rate converter.
TEST(PluginRealTime, AFlushToZeroHostThreadGetsTheSameOutput) {
  const std::vector<uint8_t> bytes = preset("all_effects");
  for (const char* format : kFormats) {
    for (const double rate : {44100.0, 48000.0}) {
      const Take plain = playPreset(format, bytes, {}, 512, rate);
      Take flushed;
      uint32_t after = 0;
      std::thread([&] {
        _mm_setcsr(_mm_getcsr() | flushToZero());
        flushed = playPreset(format, bytes, {}, 512, rate);
        after = _mm_getcsr();
      }).join();
      EXPECT_TRUE(same(plain, flushed)) << format << " at " << rate;
      EXPECT_EQ(after & flushToZero(), flushToZero()) << format;
    }
  }
}

// Loading and playing a module leaves its host thread's mode as it was: a module linked
// with fast maths would turn on flush-to-zero in the host's whole process when loaded.
TEST(PluginRealTime, LoadingAModuleLeavesTheHostsFloatModeAlone) {
  const std::vector<uint8_t> bytes = preset("all_effects");
  for (const char* format : kFormats) {
    uint32_t before = 0;
    uint32_t after = 0;
    std::thread([&] {
      before = _mm_getcsr();
      playPreset(format, bytes, {}, 512, 44100.0);
      after = _mm_getcsr();
    }).join();
    // The control bits: the low six are the exceptions raised so far.
    EXPECT_EQ(after & ~0x3Fu, before & ~0x3Fu) << format;
  }
}

uint16_t x87Control() {
  uint16_t word = 0;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

// The SSE control bits: rounding, flush-to-zero, denormals-are-zero, the
// exception masks; not the sticky exception flags, which any arithmetic sets.
uint32_t sseMode() {
  return _mm_getcsr() & ~0x3Fu;
}

// Loading and playing the plugin leaves the host's floating-point mode as it was.
TEST(PluginRealTime, LoadingLeavesTheHostsFloatingPointMode) {
  for (const char* format : kFormats) {
    const uint32_t sse = sseMode();
    const uint16_t x87 = x87Control();
    {
      const auto host = open(format);
      host->loadState(preset("all_effects"));
      kvtest::plugin::play(*host, {}, 4096, 512, kRolling);
      EXPECT_EQ(sseMode(), sse) << format;
      EXPECT_EQ(x87Control(), x87) << format;
    }
    EXPECT_EQ(sseMode(), sse) << format;
  }
}

// Nothing allocates or frees inside the process call: notes, parameter
// changes, the transport starting and stopping, mode changes, a new state
// swapped in, at odd block sizes, at 44,100 Hz and through the converter.
TEST(PluginRealTime, TheProcessCallAllocatesNothing) {
  const uint32_t mode = static_cast<uint32_t>(kvParameterCount());
  const std::vector<HostEvent> events = {
      kvtest::plugin::midiAt(100, 0x90, 48, 100),
      kvtest::plugin::midiAt(5000, 0x80, 48, 0),
      kvtest::plugin::parameterAt(7000, parameterIndex("filter.cutoff"), 30),
      kvtest::plugin::parameterAt(9000, mode, 1),
      kvtest::plugin::midiAt(9100, 0x90, 50, 120),
      kvtest::plugin::midiAt(9300, 0x90, 53, 60),
      kvtest::plugin::midiAt(12000, 0xB0, 123, 0),
      kvtest::plugin::parameterAt(20000, mode, 2),
      kvtest::plugin::parameterAt(30000, parameterIndex("effects.fxMix"), 90)};
  for (const auto& [format, rate] : {std::pair{"clap", 44100.0}, std::pair{"lv2", 44100.0},
                                     std::pair{"clap", 48000.0}, std::pair{"lv2", 96000.0}}) {
    const auto host = open(format, rate);
    ASSERT_TRUE(host->loadState(preset("all_effects")));
    kvtest::plugin::allocationsInProcess = 0;
    kvtest::plugin::play(*host, events, 60000, -3, kRolling);
    kvtest::plugin::play(*host, events, 60000, 333, {});
    ASSERT_TRUE(host->loadState(preset("plain_sequence")));
    kvtest::plugin::play(*host, events, 60000, 64, kRolling);
    EXPECT_EQ(kvtest::plugin::allocationsInProcess.load(), 0u) << format;
    // The counter sees what the plugin allocates.
    kvtest::plugin::insideProcess = true;
    host->saveState();
    kvtest::plugin::insideProcess = false;
    EXPECT_GT(kvtest::plugin::allocationsInProcess.load(), 0u) << format;
  }
}

}  // namespace
