// A preset made ready for `kv2wav play`: a renderer of its own running the
// library's live render, and the frames at which the render's notes and its
// end fall, so that what it plays is what `kv2wav render` writes.
//
// A sequenced preset plays its pattern (the live render's pattern mode);
// the voice is silenced where the passes end, and the echo rings on to the
// render's length. A preset without a sequence plays its single note, a
// note event at the start of each pass. With `loop` the passes repeat
// without end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kv2wav.hpp"

namespace kv::tool {

struct PlayRequest {
  int key = -1;    // -1: the preset's own
  int tempo = -1;  // -1: the preset's own
  bool loop = false;
};

struct PlayTiming {
  bool pattern = false;     // the preset plays a sequence
  int32_t key = 0;          // the key played
  int32_t tempo = 0;        // the tempo played
  int64_t barFrames = 0;    // 2000 ticks at the tempo
  int32_t bars = 0;         // of the pattern
  int64_t passFrames = 0;   // one pass of the pattern or the single note
  int32_t passes = 0;       // of a render; the single note's release pass included
  int64_t totalFrames = 0;  // of a render
  uint16_t renderOptions = 0;
};

// The first position at or after `frame` where a bar starts (a pass, for the
// single note).
int64_t nextBoundary(const PlayTiming& timing, int64_t frame);

class LiveProgram {
 public:
  // Loads the preset file's bytes and starts the live render; InputError
  // with the reason when it cannot play live.
  LiveProgram(const std::vector<uint8_t>& bytes, const PlayRequest& request);
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  // Renders up to count frames at the position and moves it on; the frames
  // rendered, fewer only where a render that does not loop ends. Allocates
  // nothing and takes no lock.
  int32_t render(int16_t* frames, int32_t count) noexcept;

  // Moves the start to `position` as if it had played to there, rendering
  // at most the pass before it and the part of its own pass (not in real
  // time); the frames rendered. Only before the first render.
  int64_t advanceTo(int64_t position);

  int64_t position() const { return position_; }
  bool ended() const { return position_ >= end_; }
  const PlayTiming& timing() const { return timing_; }

 private:
  // The events due at the position, and the next position that has some.
  int32_t eventsAt(int64_t at, KvLiveEvent* events) const;
  int64_t nextEventAfter(int64_t at) const;

  kv2wav::Preset preset_;
  kv2wav::Renderer renderer_;
  std::unique_ptr<kv2wav::LiveRender> live_;  // ends before the renderer goes
  PlayTiming timing_;
  bool loop_ = false;
  int64_t position_ = 0;
  int64_t end_ = 0;
  bool silenceFirst_ = false;  // advanced past the passes: the voice starts silenced
};

}  // namespace kv::tool
