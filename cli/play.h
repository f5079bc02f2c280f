// `kv2wav play`: a preset heard through the sound card, streamed from the
// library's live render a period at a time, so that it starts at once and
// can loop without end. The frames are those `kv2wav render` writes for
// the same preset, key, tempo and notes, before normalising and fading
// (which need the whole render: play says so when a preset asks for them).
//
// The audio runs on a thread of its own (live_stream.h); the main thread
// draws the progress, takes the signals and, with --watch, reloads the
// preset when its file changes. A reloaded preset takes over at the next bar
// (the next note, for a single note) where its own pattern is at that bar;
// one that does not load is reported and the old one plays on. After a
// render that does not loop, --watch waits for the next change and plays
// the new preset from its start.
#pragma once

#include <string>

#include "notes_options.h"

namespace kv::tool {

struct PlaySettings {
  std::string preset;
  NotesOptions notes;  // --midi or --notes: the steps the preset plays
  int key = -1;        // -1: the preset's own
  int tempo = -1;      // -1: the preset's own
  bool loop = false;
  bool watch = false;
  std::string device = "default";
};

// Exit status: 0 when the render played to its end, 1 when the preset cannot
// play or there is no device; a signal ends the tool by that signal once the
// device is stopped. Throws UsageError for options that cannot work together.
int play(const PlaySettings& settings);

}  // namespace kv::tool
