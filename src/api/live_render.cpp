/*
 * Plays a preset live: the caller passes timed events and a buffer and gets the next frames.
 * start() copies the preset, picks the kind of voice and sets up the engine; each render() then
 * checks its events, cuts the buffer at their frames, and computes a span or applies an event in
 * turn. renderSpan() feeds the voice through the effects in blocks that do not cross a 200-frame
 * boundary, whatever the buffer size. Parameter changes go into the private preset copy and from
 * there to the engine or effects. start() must succeed first, and later calls need the same
 * Renderer.
 */
#include "api/live_render.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "api/live_parameters.h"
#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "engine/renderer.h"

namespace kv {

namespace {

// Inclusive limit on the note numbers valid() accepts, for key presses and releases alike.
constexpr int32_t kHighestNote = 72;

// Packed frames as interleaved samples: on a little-endian host they already are.
void unpack(const uint32_t* packed, int32_t n, int16_t* frames) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(frames, packed, sizeof(uint32_t) * static_cast<size_t>(n));
  } else {
    // The low half is the first sample of the pair: 0xFFFF0001 becomes 1, then -1.
    for (int32_t k = 0; k < n; ++k) {
      frames[2 * k] = static_cast<int16_t>(static_cast<uint16_t>(packed[k]));
      frames[2 * k + 1] = static_cast<int16_t>(static_cast<uint16_t>(packed[k] >> 16));
    }
  }
}

}  // namespace

int32_t LiveRender::start(Renderer& renderer, const PresetHandle& handle,
                          const RenderRequest& request) {
  // Cleared first, so a start that fails leaves no earlier run going, only the reason.
  running_ = false;
  if (handle.legacyHandle != 0) {
    reason_ = KV_PLAN_LEGACY;
    return 0;
  }
  if (handle.loadResult == 0 || handle.preset == nullptr) {
    reason_ = KV_PLAN_NO_PRESET;
    return 0;
  }
  const Preset& stored = *handle.preset;
  // Live changes are written to this copy and leave the handle's preset as loaded.
  preset_ = stored;
  applyRequest(preset_, stored, request);
  if (preset_.tempo <= 0) {
    reason_ = KV_PLAN_TEMPO;
    return 0;
  }
  if (preset_.sequenceOn != 0) {
    voice_ = SynthEngine::LiveVoice::pattern;
  } else if (stored.sequenceOff == 0) {
    // The notes played go through the sequencer the preset was made for.
    voice_ = SynthEngine::LiveVoice::sequenced;
    preset_.sequenceOff = 0;
    preset_.deriveSequenceOn();
  } else {
    voice_ = SynthEngine::LiveVoice::single;
  }
  // Must come before configure(), as setParameter() may need to return to this state and configure
  // again.
  renderer.engine.saveCarryOver(before_);
  configure(renderer);
  accentVelocity_ = kDefaultAccentVelocity;
  heldCount_ = 0;
  reason_ = KV_PLAN_OK;
  running_ = true;
  return 1;
}

// Puts voice and counters at frame 0. Besides start(), setParameter() calls it while nothing has
// sounded; no key is held then, so the held list needs no reset.
void LiveRender::configure(Renderer& renderer) {
  SynthEngine& engine = renderer.engine;
  // Configuring ends the last load's report, as in an offline render.
  lastLoadError = KV2WAV_LOAD_OK;
  engine.configure(preset_, samplesPerTickAt(preset_.tempo));
  engine.startLive(voice_, preset_);
  frames_ = 0;
  voiceFrames_ = 0;
  ahead_ = 0;
  untouched_ = true;
}

// Gives the value now in force, with the request and later changes applied. The const_cast only
// serves the accessor's signature: the field is read, not written.
int32_t LiveRender::parameter(int32_t index, int32_t* value) const {
  const LiveParameter* p = liveParameter(index);
  if (!running_ || p == nullptr || value == nullptr) {
    return 0;
  }
  *value = p->field == nullptr ? accentVelocity_ : *p->field(const_cast<Preset&>(preset_));
  return 1;
}

// Checks the whole list before render() applies any of it, so a refused call changes nothing.
// Frames may repeat but not go back, and must lie inside the buffer.
bool LiveRender::valid(const KvLiveEvent* events, int32_t eventCount, int32_t frameCount) const {
  if (eventCount < 0 || (eventCount > 0 && events == nullptr)) {
    return false;
  }
  int32_t last = 0;
  for (int32_t i = 0; i < eventCount; ++i) {
    const KvLiveEvent& e = events[i];
    if (e.frame < last || e.frame >= frameCount) {
      return false;
    }
    last = e.frame;
    switch (e.type) {
      case KV_LIVE_NOTE_ON:
      case KV_LIVE_NOTE_OFF: {
        const int32_t lowest = e.type == KV_LIVE_NOTE_ON ? 1 : 0;
        if (e.data1 < 0 || e.data1 > kHighestNote || e.data2 < lowest || e.data2 > 127) {
          return false;
        }
        break;
      }
      case KV_LIVE_ALL_NOTES_OFF:
        break;
      case KV_LIVE_PARAMETER: {
        const LiveParameter* p = liveParameter(e.data1);
        // setParameter() relies on this check: it uses the row without a null test and narrows the
        // value to 16 bits, which the table's ranges fit.
        if (p == nullptr || e.data2 < p->minimum || e.data2 > p->maximum) {
          return false;
        }
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

int32_t LiveRender::render(Renderer& renderer, const KvLiveEvent* events, int32_t eventCount,
                           int16_t* frames, int32_t frameCount) {
  if (!running_ || frames == nullptr || frameCount < 1 || !valid(events, eventCount, frameCount)) {
    return 0;
  }
  int32_t done = 0;
  // An event takes effect before its own frame is computed. With events at 0, 50 and 50 and 128
  // frames, the first is applied at once, 50 frames follow, then both others in list order, then
  // the last 78 frames.
  for (int32_t i = 0; i < eventCount; ++i) {
    const KvLiveEvent& e = events[i];
    if (e.frame > done) {
      renderSpan(renderer, frames + 2 * static_cast<int64_t>(done), e.frame - done);
      done = e.frame;
    }
    apply(renderer, e);
  }
  renderSpan(renderer, frames + 2 * static_cast<int64_t>(done), frameCount - done);
  return 1;
}

// frames_ counts the frames handed out and voiceFrames_ the samples the voice has computed; the
// second is equal or one ahead.
void LiveRender::renderSpan(Renderer& renderer, int16_t* frames, int32_t n) {
  SynthEngine& engine = renderer.engine;
  const bool twice = engine.halfRate();
  while (n > 0) {
    // The offline render hands the effects 200 frames at a time, with the step
    // level the voice has at the end of them.
    const auto intoGrid = static_cast<int32_t>(frames_ % kPullFrames);
    const int32_t m = std::min(n, kPullFrames - intoGrid);
    double level = engine.stepLevel();
    // The level has to be asked for before the voice moves on. The distance starts at
    // voiceFrames_, where the voice stands, not at frames_.
    if (voice_ == SynthEngine::LiveVoice::pattern) {
      const int64_t gridEnd = frames_ - intoGrid + kPullFrames;
      level = engine.stepLevelAfter(static_cast<uint32_t>(gridEnd - voiceFrames_));
    }
    const auto have = static_cast<int32_t>(voiceFrames_ - frames_);  // 0 or 1
    // At half rate, a first span of 101 frames computes 102 samples and keeps the last in ahead_.
    // A following span of 99 then needs 98 more, which brings the voice to 200.
    int32_t wanted = m - have;
    // A computed sample of a half-rate voice fills two frames: render it whole.
    if (twice && ((voiceFrames_ + wanted) & 1) != 0) {
      ++wanted;
    }
    engine.render(static_cast<uint32_t>(wanted));
    voiceFrames_ += wanted;
    const int16_t* in = engine.output();
    // One longer than a block, for the extra sample of a half-rate pair.
    int16_t joined[kPullFrames + 1];
    if (have != 0) {
      joined[0] = ahead_;
      std::copy(engine.output(), engine.output() + wanted, joined + 1);
      in = joined;
    }
    if (have + wanted > m) {
      ahead_ = in[m];
    }
    uint32_t packed[kPullFrames];
    renderer.effects.processBlock(in, m, level, packed);
    unpack(packed, m, frames);
    frames += 2 * m;
    frames_ += m;
    n -= m;
    untouched_ = false;
  }
}

void LiveRender::apply(Renderer& renderer, const KvLiveEvent& event) {
  switch (event.type) {
    case KV_LIVE_NOTE_ON:
      noteOn(renderer, event.data1, event.data2);
      break;
    case KV_LIVE_NOTE_OFF:
      noteOff(renderer, event.data1);
      break;
    case KV_LIVE_ALL_NOTES_OFF:
      // With the list empty, the next key starts untied.
      heldCount_ = 0;
      renderer.engine.liveSilence();
      untouched_ = false;
      break;
    default:
      setParameter(renderer, event.data1, event.data2);
      break;
  }
}

void LiveRender::noteOn(Renderer& renderer, int32_t note, int32_t velocity) {
  // Taken before the list changes, so pressing the only held key again also counts as tied.
  const bool tied = heldCount_ > 0;
  int32_t* end = std::remove(held_, held_ + heldCount_, note);
  if (end != held_ + heldCount_) {
    // The key was already down: its velocity goes with it to the top.
    const auto at = static_cast<int32_t>(end - held_);
    std::copy(heldVelocity_ + at + 1, heldVelocity_ + heldCount_, heldVelocity_ + at);
    --heldCount_;
  }
  // A full list gives up its oldest key; the later release of that key finds nothing and is
  // ignored.
  if (heldCount_ == kMaxHeld) {
    std::copy(held_ + 1, held_ + kMaxHeld, held_);
    std::copy(heldVelocity_ + 1, heldVelocity_ + kMaxHeld, heldVelocity_);
    --heldCount_;
  }
  held_[heldCount_] = note;
  heldVelocity_[heldCount_] = velocity;
  ++heldCount_;
  renderer.engine.liveNote(note, tied, velocity >= accentVelocity_, preset_);
  untouched_ = false;
}

void LiveRender::noteOff(Renderer& renderer, int32_t note) {
  const int32_t* at = std::find(held_, held_ + heldCount_, note);
  if (at == held_ + heldCount_) {
    return;
  }
  const bool sounding = at == held_ + heldCount_ - 1;
  const auto index = static_cast<int32_t>(at - held_);
  std::copy(held_ + index + 1, held_ + heldCount_, held_ + index);
  std::copy(heldVelocity_ + index + 1, heldVelocity_ + heldCount_, heldVelocity_ + index);
  --heldCount_;
  // With 60 and then 64 held, releasing 64 goes back to 60 as a tied note, while releasing 60 only
  // shortens the list. Releasing the last key sends the engine nothing.
  if (sounding && heldCount_ > 0) {
    const int32_t top = heldCount_ - 1;
    renderer.engine.liveNote(held_[top], true, heldVelocity_[top] >= accentVelocity_, preset_);
  }
}

void LiveRender::setParameter(Renderer& renderer, int32_t index, int32_t value) {
  const LiveParameter& p = *liveParameter(index);
  // Affects later liveNote() calls only, so the engine needs no update.
  if (p.field == nullptr) {
    accentVelocity_ = value;
    return;
  }
  *p.field(preset_) = static_cast<int16_t>(value);
  // configure() leaves untouched_ set, so several changes before the first frame each take this
  // path.
  if (untouched_) {
    // No state has run yet: configuring afresh is configuring with it kept.
    renderer.engine.restoreCarryOver(before_);
    configure(renderer);
    return;
  }
  SynthEngine& engine = renderer.engine;
  switch (p.part) {
    case LivePart::filter:
      engine.retuneFilter(preset_);
      break;
    case LivePart::ampEnvelope:
    case LivePart::pitchEnvelope:
    case LivePart::filterEnvelope:
      // Relies on the enum order: pitchEnvelope minus ampEnvelope is 1, the index of its envelope
      // in the preset. The oscillators below work the same way.
      engine.retuneEnvelope(static_cast<int>(p.part) - static_cast<int>(LivePart::ampEnvelope),
                            preset_);
      break;
    case LivePart::oscillator1:
    case LivePart::oscillator2:
    case LivePart::oscillator3:
      engine.retuneOscillator(static_cast<int>(p.part) - static_cast<int>(LivePart::oscillator1),
                              preset_);
      break;
    case LivePart::modulator:
      engine.retuneModulator(preset_);
      break;
    case LivePart::effects:
      // The effects have fields in ticks, such as fxDelay, so they need the tick length as well.
      renderer.effects.retune(preset_.effects, engine.samplesPerTick());
      break;
    case LivePart::output:
      renderer.effects.setOutputStage(preset_.outputGain, preset_.smoothing);
      break;
    case LivePart::accents:
      engine.retuneAccents(preset_);
      break;
    case LivePart::accentVelocity:
      break;
  }
}

}  // namespace kv
