// MIDI clips of the live tests: a format-0 file written from notes on a step
// grid, and the note events that play it live, at the frames where the
// sequencer starts each note.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kv2wav.h"
#include "notes.h"
#include "preset/preset.h"

namespace kvtest {

// A format-0 file at 120 BPM, 96 ticks a quarter (24 a step); each note is
// {key, first step, steps, velocity}.
struct ClipNote {
  int key, step, steps, velocity;
};
inline std::vector<uint8_t> smf(const std::vector<ClipNote>& notes) {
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
inline std::vector<KvLiveEvent> eventsOf(const kv::tool::StepGrid& grid, const kv::Preset& preset) {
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

// Three clips: retriggered notes with rests, tied notes, a note every step.
inline std::vector<std::vector<ClipNote>> liveClips() {
  return {// retriggered notes with rests between them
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
}

}  // namespace kvtest
