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
#include "midi_file.h"
#include "notes.h"
#include "render/golden_presets.h"
#include "tool_run.h"

namespace {

using kvtest::runTool;
using kvtest::Scratch;

// A format-0 file at 120 BPM, 96 ticks a quarter (24 a step); each note is
// {key, first step, steps, velocity}.
struct ClipNote {
  int key, step, steps, velocity;
};
std::vector<uint8_t> smf(const std::vector<ClipNote>& notes) {
  struct Event {
    uint32_t tick;
    std::vector<uint8_t> bytes;
  };
  std::vector<Event> events = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};  // 500000 us
  for (const ClipNote& n : notes) {
    events.push_back({static_cast<uint32_t>(n.step * 24),
                      {0x90, static_cast<uint8_t>(n.key), static_cast<uint8_t>(n.velocity)}});
    events.push_back(
        {static_cast<uint32_t>((n.step + n.steps) * 24), {0x80, static_cast<uint8_t>(n.key), 0}});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.tick < b.tick; });
  std::vector<uint8_t> track;
  uint32_t now = 0;
  for (const Event& e : events) {
    uint32_t delta = e.tick - now;
    now = e.tick;
    std::vector<uint8_t> vlq = {static_cast<uint8_t>(delta & 0x7F)};
    while ((delta >>= 7) != 0) {
      vlq.insert(vlq.begin(), static_cast<uint8_t>(0x80 | (delta & 0x7F)));
    }
    track.insert(track.end(), vlq.begin(), vlq.end());
    track.insert(track.end(), e.bytes.begin(), e.bytes.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                               0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
  const auto size = static_cast<uint32_t>(track.size());
  for (const int shift : {24, 16, 8, 0}) {
    file.push_back(static_cast<uint8_t>(size >> shift));
  }
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

// Note events from the reader's steps: a note starts where a step is not tied
// from the one before, and ends after its last tied step.
std::vector<KvLiveEvent> eventsOf(const kv::tool::StepGrid& grid, const kv::Preset& preset) {
  const double perTick = 44.1 / (preset.tempo * 0.008333333333333333);
  const auto frameOf = [&](int step) {
    const auto frame = static_cast<int32_t>(125 * step * perTick);
    return preset.doubleLength != 0 ? 2 * frame : frame;
  };
  std::vector<KvLiveEvent> events;
  for (int s = 0; s < kv::tool::kSteps; ++s) {
    if (grid.notes[s] < 0 || (s > 0 && grid.notes[s - 1] >= 0 && grid.slide[s - 1] != 0)) {
      continue;
    }
    int end = s;
    while (end + 1 < kv::tool::kSteps && grid.slide[end] != 0 && grid.notes[end + 1] >= 0) {
      ++end;
    }
    const int32_t velocity = grid.accent[s] != 0 ? 110 : 80;
    events.push_back({frameOf(s), KV_LIVE_NOTE_ON, grid.notes[s], velocity});
    events.push_back({frameOf(end + 1), KV_LIVE_NOTE_OFF, grid.notes[s], 0});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const KvLiveEvent& a, const KvLiveEvent& b) { return a.frame < b.frame; });
  return events;
}

std::vector<int16_t> live(const std::string& presetPath, const std::vector<KvLiveEvent>& events,
                          int64_t frames, int32_t block) {
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  std::vector<int16_t> out(static_cast<size_t>(2 * frames));
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 0;  // note mode
  EXPECT_EQ(loadPreset(handle, presetPath.c_str()), 1);
  EXPECT_EQ(kvLiveStart(renderer, handle, &request), 1);
  size_t next = 0;
  for (int64_t at = 0; at < frames; at += block) {
    const int64_t n = std::min<int64_t>(block, frames - at);
    std::vector<KvLiveEvent> inBlock;
    while (next < events.size() && events[next].frame < at + n) {
      KvLiveEvent e = events[next++];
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
  const std::vector<std::vector<ClipNote>> clips = {
      // retriggered notes with rests between them
      {{48, 0, 2, 80}, {55, 3, 1, 80}, {52, 6, 3, 80}, {60, 12, 2, 80}, {43, 16, 4, 80}},
      // long tied notes, one after another without a rest
      {{36, 0, 6, 110}, {38, 6, 5, 110}, {41, 11, 12, 110}, {36, 24, 8, 110}},
      // short notes every step, a whole bar
      {{60, 0, 1, 80},
       {62, 1, 1, 80},
       {64, 2, 1, 80},
       {65, 3, 1, 80},
       {67, 4, 1, 80},
       {69, 5, 1, 80},
       {71, 6, 1, 80},
       {72, 7, 1, 80},
       {48, 8, 1, 80},
       {50, 9, 1, 80},
       {52, 10, 1, 80},
       {53, 11, 1, 80},
       {55, 12, 1, 80},
       {57, 13, 1, 80},
       {59, 14, 1, 80},
       {60, 15, 1, 80}}};
  Scratch dir;
  int compared = 0;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    kv::Preset base = c.build();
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
      ASSERT_EQ(runTool({"preset", "notes", original, "--midi", mid, "-o", withNotes}).status, 0);
      kv::Preset played;
      ASSERT_EQ(played.loadFromFile(withNotes.c_str()), 1);
      const kv::tool::MidiSteps steps = kv::tool::stepsFromMidi(kv::tool::readMidi(file), {});
      const std::vector<KvLiveEvent> events = eventsOf(steps.grid, played);
      // The clip's bars: what one pass of the render plays.
      int lastStep = 0;
      for (int s = 0; s < kv::tool::kSteps; ++s) {
        lastStep = steps.grid.notes[s] >= 0 ? s : lastStep;
      }
      const double perTick = 44.1 / (played.tempo * 0.008333333333333333);
      int64_t frames = (lastStep / 16 + 1) * static_cast<int64_t>(2000 * perTick);
      frames *= played.doubleLength != 0 ? 2 : 1;
      frames = std::min<int64_t>(frames, static_cast<int64_t>(bytes.size() / 4));
      for (const int32_t block : {64, 331}) {
        const std::vector<int16_t> got = live(withNotes, events, frames, block);
        bool same = true;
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
  EXPECT_EQ(compared, static_cast<int>(std::size(kv::golden::kGoldenCases) * clips.size() * 2));
}

}  // namespace
