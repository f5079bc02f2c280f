/*
 * Works out at which frames a render's passes, notes and end fall, then drives the library's live
 * render in slices cut at those frames. The constructor plans the render, turns away what cannot
 * play live and fills timing_ and end_. render() asks eventsAt what is due at the position and
 * nextEventAfter where the slice must stop, so events go out at offset 0 of a slice. advanceTo
 * runs the same loop into a scratch buffer to bring the voice to a later start.
 */
#include "live_program.h"

#include <algorithm>
#include <limits>
#include <new>

#include "names.h"
#include "presetio/presetio.h"
#include "render_extras.h"
#include "render_plan.h"

namespace kv::tool {

namespace {

// Stands for a frame that does not come; being the largest value, it drops out of the std::min in
// render().
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int32_t kHighestLiveNote = 72;
constexpr int32_t kPlainVelocity = 64;  // below the accent
constexpr uint32_t kTicksPerBar = 2000;
constexpr uint32_t kReleaseTicks = 2000;

// The render's frames as the library counts them: the passes, then a tail of
// ticks truncated to frames.
PlayTiming timingOf(const Preset& stored, const PlayRequest& request, int64_t totalFrames) {
  PlayTiming t;
  // Negative means nothing was asked for, so key 0 is a real request.
  t.tempo = request.tempo >= 0 ? static_cast<int16_t>(request.tempo) : stored.tempo;
  t.key = request.key >= 0 ? static_cast<int16_t>(request.key) : stored.key;
  t.pattern = stored.sequenceOff == 0;
  t.renderOptions = stored.renderOptions;
  t.totalFrames = totalFrames;
  const double perTick = 44.1 / (t.tempo * 0.008333333333333333);
  const int64_t half = stored.doubleLength != 0 ? 2 : 1;
  // The fraction is dropped before doubling, so a double-length bar is exactly two truncated bars.
  // At tempo 120 a tick is about 44.1 frames and a plain bar about 88200.
  t.barFrames = static_cast<int64_t>(static_cast<uint32_t>(perTick * kTicksPerBar)) * half;
  t.passes = stored.repeatCount == 0 ? 1 : stored.repeatCount;
  if (t.pattern) {
    int last = -1;
    for (int s = 0; s < 128; ++s) {
      last = stored.notes[s] >= 0 ? s : last;
    }
    // Rounds up to whole bars of 16 steps: a last note at step 15 gives 1 bar, at step 16 gives 2.
    // A pattern without notes still lasts one bar.
    t.bars = last < 0 ? 1 : last / 16 + 1;
    t.passFrames = t.bars * t.barFrames;
    return t;
  }
  uint32_t tail = static_cast<uint32_t>(static_cast<int32_t>(stored.tailTicks));
  if ((stored.renderOptions & kRenderAddDelay) != 0) {
    tail += static_cast<uint32_t>(static_cast<int32_t>(stored.effects.fxDelay));
  }
  if ((stored.renderOptions & kRenderReleasePass) != 0) {
    tail += kReleaseTicks;
  }
  const auto tailFrames = static_cast<int64_t>(static_cast<double>(tail) * perTick);
  // The pass length is worked back from the planned total: 220500 frames with a tail of 44100 and
  // 2 passes give 88200 each. The release pass is still part of the tail here, so it may be
  // counted as a pass only after this division.
  t.passFrames = t.passes > 0 ? (totalFrames - tailFrames) / t.passes : 0;
  if ((stored.renderOptions & kRenderReleasePass) != 0) {
    ++t.passes;  // the single note starts once more
  }
  return t;
}

}  // namespace

LiveProgram::LiveProgram(const std::vector<uint8_t>& bytes, const PlayRequest& request)
    : preset_(loadedPreset(bytes)), loop_(request.loop) {
  const presetio::PresetImage image = presetio::decodeImage(bytes);
  if (presetio::isLegacy(image.version)) {
    throw presetio::InputError(
        "an older file version does not play live; kv2wav render renders it");
  }
  kv2wav::RenderOptions live;
  live.key = request.key;
  live.tempo = request.tempo;
  // The plan and the live render get the same options, so the timing belongs to what is played.
  const RenderPlan plan = planRender(preset_, live);
  if (!plan.known) {
    throw presetio::InputError("cannot play: " + plan.why);
  }
  timing_ = timingOf(image.record, request, plan.frames);
  if (!timing_.pattern && (timing_.key < 0 || timing_.key > kHighestLiveNote)) {
    throw presetio::InputError("a single note plays live at keys 0 to 72 (C0 to C6), not " +
                               presetio::keyText(timing_.key) + "; kv2wav render plays it there");
  }
  try {
    live_ = std::make_unique<kv2wav::LiveRender>(renderer_, preset_, live);
  } catch (const kv2wav::Error&) {
    throw presetio::InputError("the library does not play it live");
  }
  // A looping program has its end out of reach, so ended() stays false.
  end_ = loop_ ? kNever : timing_.totalFrames;
}

// Writes at most two events, which is what the array in render() holds. For a single note with
// passes of 1000 frames and 3 passes, notes start at 0, 1000 and 2000, the later two after a note
// off; nothing is sent at 3000.
int32_t LiveProgram::eventsAt(int64_t at, KvLiveEvent* events) const {
  int32_t n = 0;
  const PlayTiming& t = timing_;
  if (t.pattern) {
    if ((!loop_ && at == t.passes * t.passFrames) || silenceFirst_) {
      events[n++] = {0, KV_LIVE_ALL_NOTES_OFF, 0, 0};
    }
  } else if (t.passFrames > 0 && at % t.passFrames == 0 &&
             (loop_ || at / t.passFrames < t.passes)) {
    if (at > 0) {
      events[n++] = {0, KV_LIVE_NOTE_OFF, t.key, 0};
    }
    events[n++] = {0, KV_LIVE_NOTE_ON, t.key, kPlainVelocity};
  }
  return n;
}

// The answer is strictly after `at`, so that each slice in render() has at least one frame and the
// loop moves on. With passes of 1000 frames, both 0 and 999 give 1000, and 1000 gives 2000.
int64_t LiveProgram::nextEventAfter(int64_t at) const {
  const PlayTiming& t = timing_;
  if (t.pattern) {
    const int64_t end = t.passes * t.passFrames;
    return !loop_ && end > at ? end : kNever;
  }
  if (t.passFrames <= 0) {
    return kNever;
  }
  const int64_t next = (at / t.passFrames + 1) * t.passFrames;
  return !loop_ && next / t.passFrames >= t.passes ? kNever : next;
}

int32_t LiveProgram::render(int16_t* frames, int32_t count) noexcept {
  int32_t done = 0;
  while (done < count && position_ < end_) {
    KvLiveEvent events[2];
    const int32_t n = eventsAt(position_, events);
    // Cleared once its event has been collected, so the silencing is sent only once.
    silenceFirst_ = false;
    const int64_t until = std::min({end_, nextEventAfter(position_), position_ + (count - done)});
    const auto m = static_cast<int32_t>(until - position_);
    live_->tryRender(events, static_cast<size_t>(n), frames + 2 * static_cast<int64_t>(done),
                     static_cast<size_t>(m));
    done += m;
    position_ = until;
  }
  return done;
}

int64_t LiveProgram::advanceTo(int64_t position) {
  const int64_t pass = timing_.passFrames;
  // With passes of 1000 frames, position 2500 starts at 1000 and renders 1500 frames; position 700
  // would start at -1000 and is held at 0.
  const int64_t from = pass > 0 ? std::max<int64_t>(0, (position / pass - 1) * pass) : position;
  position_ = from;
  // A start beyond the last pass never meets the frame where the voice is silenced, so the first
  // slice has to do it. A start exactly on that frame needs no flag, as eventsAt handles it.
  silenceFirst_ = timing_.pattern && !loop_ && from > timing_.passes * pass;
  std::vector<int16_t> scratch(2 * 4096);
  while (position_ < position && !ended()) {
    render(scratch.data(), static_cast<int32_t>(std::min<int64_t>(4096, position - position_)));
  }
  return position_ - from;
}

int64_t nextBoundary(const PlayTiming& timing, int64_t frame) {
  const int64_t unit = timing.pattern ? timing.barFrames : timing.passFrames;
  if (unit <= 0) {
    return frame;
  }
  // Rounds up to a multiple: with a unit of 88200, frame 1 gives 88200, 88200 stays, and 88201
  // gives 176400.
  return (frame + unit - 1) / unit * unit;
}

}  // namespace kv::tool
