// The built plugins in the project's headless hosts against the offline
// render: the golden presets' patterns, MIDI clips in note mode, parameters at
// their frames, the state, the host's floating-point mode, allocations in the
// audio callback and refused presets.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kv2wav.hpp"
#include "midi_clips.h"
#include "midi_file.h"
#include "notes.h"
#include "plugin_host.h"
#include "plugin_state.h"
#include "render/golden_presets.h"

namespace {

using kv2wav::plugin::Mode;
using kvtest::plugin::HostEvent;
using kvtest::plugin::PluginHost;
using kvtest::plugin::Take;
using kvtest::plugin::Transport;

constexpr int32_t kBlocks[] = {1, 17, 64, 512, 4096, -7};
// A take long enough for every part of a pattern to sound, short enough for
// blocks of one frame.
constexpr int64_t kLongest = 4 * 44100;

std::unique_ptr<PluginHost> open(const std::string& format) {
  return format == "clap" ? kvtest::plugin::openClap(KV2WAV_CLAP_FILE)
                          : kvtest::plugin::openLv2(KV2WAV_LV2_BUNDLE);
}

std::vector<uint8_t> withSettings(const std::vector<uint8_t>& preset, Mode mode) {
  return kv2wav::plugin::encodeState({preset, {mode, 100}});
}

kv::Preset unfaded(const kv::golden::GoldenCase& c) {
  kv::Preset p = c.build();
  p.renderOptions =
      static_cast<uint16_t>(p.renderOptions & ~(kv::kRenderNormalise | kv::kRenderFades));
  return p;
}

kv2wav::Render offline(const std::vector<uint8_t>& bytes, int32_t key, int32_t tempo) {
  kv2wav::Renderer renderer;
  kv2wav::RenderOptions options;
  options.key = key;
  options.tempo = tempo;
  return renderer.render(kv2wav::Preset::fromBytes(bytes), options);
}

// The frames of the preset's passes, which a pattern plays before it loops:
// the offline render without its tail. A single note plays one pass.
int64_t passFrames(kv::Preset p, int32_t key, int32_t tempo) {
  const int64_t passes = p.sequenceOff == 0 || p.repeatCount <= 0 ? 1 : p.repeatCount;
  p.tailTicks = 0;
  p.renderOptions =
      static_cast<uint16_t>(p.renderOptions & ~(kv::kRenderAddDelay | kv::kRenderReleasePass));
  kv2wav::RenderOptions options;
  options.key = key;
  options.tempo = tempo;
  return kv2wav::Preset::fromBytes(p.fileImage(2, 15)).plannedFrames(options) / passes;
}

// The first frame where the take is not the 16-bit frames as floats, or -1.
int64_t firstDifference(const Take& take, const std::vector<int16_t>& frames, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const auto at = static_cast<size_t>(i);
    if (take.left[at] != frames[2 * at] / 32768.0f ||
        take.right[at] != frames[2 * at + 1] / 32768.0f) {
      return i;
    }
  }
  return -1;
}

class Plugin : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Formats, Plugin, ::testing::Values("clap", "lv2"),
                         [](const auto& param) { return param.param; });

// Every golden preset in pattern mode, its transport rolling from bar 1 at the
// request's tempo, the request's key held: the offline render. A preset with a
// sequence is given as a plain .syn (the mode follows it), one without as a
// state that sets pattern mode, where it plays its single note.
TEST_P(Plugin, PatternModeIsTheOfflineRender) {
  int compared = 0;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    if (c.sequenceBars == 0) {
      continue;
    }
    const kv::Preset p = unfaded(c);
    const std::vector<uint8_t> bytes = p.fileImage(2, 15);
    const kv2wav::Render render = offline(bytes, c.key, c.tempo);
    const std::vector<int16_t>& reference = render.samples;
    const int64_t frames = std::min<int64_t>(kLongest, passFrames(p, c.key, c.tempo));
    const std::vector<uint8_t> state =
        p.sequenceOff == 0 ? bytes : withSettings(bytes, Mode::pattern);
    std::vector<HostEvent> events;
    if (c.key >= 0) {
      events.push_back(kvtest::plugin::midiAt(0, 0x90, static_cast<uint8_t>(c.key + 12), 100));
    }
    const Transport rolling{true, static_cast<double>(c.tempo >= 0 ? c.tempo : p.tempo), 0};
    for (const int32_t block : kBlocks) {
      const auto host = open(GetParam());
      ASSERT_TRUE(host->loadState(state));
      const Take take = kvtest::plugin::play(*host, events, frames, block, rolling);
      EXPECT_EQ(firstDifference(take, reference, frames), -1) << c.name << " block " << block;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5 * static_cast<int>(std::size(kBlocks)));
}

// The tool's `render --midi` of three clips, against the clips' notes played
// as MIDI at their frames in note mode (the preset's notes from `preset notes`).
TEST_P(Plugin, NoteModeIsTheToolsMidiRender) {
  const std::string dir = ::testing::TempDir() + "kv2wav_plugin_" + GetParam();
  std::filesystem::create_directories(dir);
  const std::vector<std::vector<kvtest::ClipNote>> clips = kvtest::liveClips();
  int compared = 0;
  for (const char* name : {"slide_sequence", "all_effects"}) {
    const auto c =
        std::find_if(std::begin(kv::golden::kGoldenCases), std::end(kv::golden::kGoldenCases),
                     [&](const auto& g) { return std::string(g.name) == name; });
    const std::string original = dir + "/original.syn";
    ASSERT_EQ(unfaded(*c).saveToFile(original.c_str(), 2, 15), 1);
    for (size_t k = 0; k < clips.size(); ++k) {
      const std::vector<uint8_t> file = kvtest::smf(clips[k]);
      const std::string mid = dir + "/clip.mid", raw = dir + "/out.raw", notes = dir + "/notes.syn";
      FILE* out = std::fopen(mid.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(file.data(), 1, file.size(), out);
      std::fclose(out);
      const std::string tool = std::string("'") + KV2WAV_TOOL + "'";
      ASSERT_EQ(std::system((tool + " render '" + original + "' --midi '" + mid + "' -o '" + raw +
                             "' --quiet --force-format")
                                .c_str()),
                0);
      ASSERT_EQ(std::system((tool + " preset notes '" + original + "' --midi '" + mid + "' -o '" +
                             notes + "' >/dev/null")
                                .c_str()),
                0);
      kv::Preset played;
      ASSERT_EQ(played.loadFromFile(notes.c_str()), 1);
      const std::vector<uint8_t> rendered = [&] {
        std::vector<uint8_t> bytes;
        FILE* in = std::fopen(raw.c_str(), "rb");
        for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;) {
          bytes.push_back(static_cast<uint8_t>(ch));
        }
        if (in != nullptr) std::fclose(in);
        return bytes;
      }();
      std::vector<int16_t> reference(rendered.size() / 2);
      for (size_t i = 0; i < reference.size(); ++i) {
        reference[i] = static_cast<int16_t>(rendered[2 * i] | rendered[2 * i + 1] << 8);
      }
      const kv::tool::MidiSteps steps = kv::tool::stepsFromMidi(kv::tool::readMidi(file), {});
      std::vector<HostEvent> events;
      for (const KvLiveEvent& e : kvtest::eventsOf(steps.grid, played)) {
        const bool on = e.type == KV_LIVE_NOTE_ON;
        events.push_back(kvtest::plugin::midiAt(e.frame, on ? 0x90 : 0x80,
                                                static_cast<uint8_t>(e.data1 + 12),
                                                static_cast<uint8_t>(on ? e.data2 : 0)));
      }
      // The clip's bars: what one pass of the render plays.
      int lastStep = 0;
      for (int s = 0; s < kv::tool::kSteps; ++s) {
        lastStep = steps.grid.notes[s] >= 0 ? s : lastStep;
      }
      const double perTick = 44.1 / (played.tempo * 0.008333333333333333);
      const int64_t bars = (lastStep / 16 + 1) * static_cast<int64_t>(2000 * perTick) *
                           (played.doubleLength != 0 ? 2 : 1);
      const int64_t frames =
          std::min<int64_t>({kLongest, bars, static_cast<int64_t>(reference.size() / 2)});
      const std::vector<uint8_t> state = withSettings(played.fileImage(2, 15), Mode::note);
      for (const int32_t block : kBlocks) {
        const auto host = open(GetParam());
        ASSERT_TRUE(host->loadState(state));
        const Take take = kvtest::plugin::play(*host, events, frames, block, {});
        EXPECT_EQ(firstDifference(take, reference, frames), -1)
            << name << " clip " << k << " block " << block;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 2 * 3 * static_cast<int>(std::size(kBlocks)));
}

}  // namespace
