// MIDI notes played live give what `kv2wav render --midi` gives for the same
// file: the notes the tool's reader makes of the file, as note events at the
// frames where the sequencer would start them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "kv2wav.h"
#include "midi_clips.h"
#include "midi_file.h"
#include "notes.h"
#include "render/golden_presets.h"
#include "tool_run.h"

namespace {

using kvtest::eventsOf;
using kvtest::runTool;
using kvtest::Scratch;
using kvtest::smf;

// Plays the preset block by block, handing over the events that fall in each block, and returns
// interleaved stereo. The events must be sorted by frame, since one index walks through them once.
std::vector<int16_t> live(const std::string& presetPath, const std::vector<KvLiveEvent>& events,
                          int64_t frames, int32_t block) {
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  std::vector<int16_t> out(static_cast<size_t>(2 * frames));
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 0;  // note mode
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns one.
  EXPECT_EQ(loadPreset(handle, presetPath.c_str()), 1);
  EXPECT_EQ(kvLiveStart(renderer, handle, &request), 1);
  size_t next = 0;
  for (int64_t at = 0; at < frames; at += block) {
    // The last block is shorter when frames is not a multiple of block: 1000 frames in blocks of
    // 331 end with one of 7.
    const int64_t n = std::min<int64_t>(block, frames - at);
    std::vector<KvLiveEvent> inBlock;
    while (next < events.size() && events[next].frame < at + n) {
      KvLiveEvent e = events[next++];
      // Event frames count from the start of the block. With blocks of 64, an event at frame 100
      // goes to the block at 64 as frame 36.
      e.frame -= static_cast<int32_t>(at);
      inBlock.push_back(e);
    }
    EXPECT_EQ(kvLiveRender(renderer, inBlock.data(), static_cast<int32_t>(inBlock.size()),
                           out.data() + 2 * at, static_cast<int32_t>(n)),
              1);
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  return out;
}

TEST(LiveMidi, NotesPlayedLiveAreTheToolsMidiRender) {
  const std::vector<std::vector<kvtest::ClipNote>> clips = kvtest::liveClips();
  Scratch dir;
  int compared = 0;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    kv::Preset base = c.build();
    // 12 is 4 + 8, so two option bits are cleared and the rest kept. This happens before saving,
    // so the tool's render and the live one both start from the changed preset.
    base.renderOptions = static_cast<uint16_t>(base.renderOptions & ~12u);  // no normalise, fades
    const std::string original = dir.path(std::string(c.name) + ".syn");
    ASSERT_EQ(base.saveToFile(original.c_str(), 2, 15), 1);
    for (size_t k = 0; k < clips.size(); ++k) {
      const std::vector<uint8_t> file = smf(clips[k]);
      const std::string mid = dir.path("clip" + std::to_string(k) + ".mid");
      kvtest::writeBytes(mid, file);
      const std::string raw = dir.path("out.raw");
      const auto run =
          runTool({"render", original, "--midi", mid, "-o", raw, "--quiet", "--force-format"});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::vector<uint8_t> bytes = kvtest::readBytes(raw);
      const std::string withNotes = dir.path("notes.syn");
      // The live side loads a preset the tool has given the same clip, so tempo and length
      // settings match those of the events.
      ASSERT_EQ(runTool({"preset", "notes", original, "--midi", mid, "-o", withNotes}).status, 0);
      kv::Preset played;
      ASSERT_EQ(played.loadFromFile(withNotes.c_str()), 1);
      const kv::tool::MidiSteps steps = kv::tool::stepsFromMidi(kv::tool::readMidi(file), {});
      const std::vector<KvLiveEvent> events = eventsOf(steps.grid, played);
      // The clip's bars: what one pass of the render plays.
      int lastStep = 0;
      for (int s = 0; s < kv::tool::kSteps; ++s) {
        // Stays 0 when no step holds a note, which still gives one bar below.
        lastStep = steps.grid.notes[s] >= 0 ? s : lastStep;
      }
      // Frames per tick: at tempo 120 the divisor is 1, so a tick is 44.1 frames and a bar of 2000
      // ticks 88200. A last note on step 20 makes 20 / 16 + 1 = 2 bars, 176400 frames.
      const double perTick = 44.1 / (played.tempo * 0.008333333333333333);
      int64_t frames = (lastStep / 16 + 1) * static_cast<int64_t>(2000 * perTick);
      frames *= played.doubleLength != 0 ? 2 : 1;
      // A frame is 4 bytes, two 16-bit samples. The limit keeps the comparison inside the tool's
      // output.
      frames = std::min<int64_t>(frames, static_cast<int64_t>(bytes.size() / 4));
      // The two sizes cut the render at different places, so a result that depended on block
      // boundaries would show.
      for (const int32_t block : {64, 331}) {
        const std::vector<int16_t> got = live(withNotes, events, frames, block);
        bool same = true;
        // Stops at the first difference, which would otherwise be followed by a failure for nearly
        // every later sample.
        for (int64_t i = 0; i < 2 * frames && same; ++i) {
          const auto expected = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
          same = got[static_cast<size_t>(i)] == expected;
          EXPECT_EQ(got[static_cast<size_t>(i)], expected)
              << c.name << " clip " << k << " block " << block << " sample " << i;
        }
        ++compared;
      }
    }
  }
  // Two block sizes for each clip of each golden case: 3 cases and 4 clips would make 24.
  EXPECT_EQ(compared, static_cast<int>(std::size(kv::golden::kGoldenCases) * clips.size() * 2));
}

}  // namespace
