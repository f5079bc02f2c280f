// A Standard MIDI File (format 0 or 1) read into the events the step
// sequence needs: notes with their ticks, and tempo changes.
#pragma once

#include <cstdint>
#include <vector>

#include "presetio/presetio.h"

namespace kv::tool {

struct MidiNote {
  uint64_t start = 0;   // ticks from the file's start
  uint64_t end = 0;     // the note-off's tick, or the end of its track
  uint8_t channel = 0;  // 0..15
  uint8_t key = 0;      // MIDI note number
  uint8_t velocity = 0;
  uint32_t order = 0;  // position among every note-on of the file, for ties
};

struct MidiTempo {
  uint64_t tick = 0;
  uint32_t microsecondsPerQuarter = 500000;
};

struct MidiFile {
  uint16_t format = 0;
  // Ticks per quarter note; when smpteFramesPerSecond is not 0, ticks per
  // frame of that timecode instead (29 stands for 29.97 drop-frame).
  uint16_t ticksPerQuarter = 0;
  uint8_t smpteFramesPerSecond = 0;
  uint8_t ticksPerFrame = 0;
  std::vector<MidiNote> notes;    // sorted by start, then by order
  std::vector<MidiTempo> tempos;  // sorted by tick, in file order at equal ticks
};

// InputError names what is wrong and where (the track and byte offset).
MidiFile readMidi(const std::vector<uint8_t>& bytes);

}  // namespace kv::tool
