// The voice driven by timed events: endless passes, notes from outside, and
// parts set up again while they run.
#include <algorithm>
#include <iterator>
#include <type_traits>

#include "base/intmath.h"
#include "engine/synth_engine.h"
#include "engine/voice_settings.h"
#include "preset/preset.h"

namespace kv {

namespace {

// Serves both as a pass count and as a pass length in samples. It is a large number, not a special
// case: a pattern still counts down from it, one per pass.
constexpr uint32_t kEndless = 0xFFFFFFFFu;
constexpr uint32_t kGlideTicks = 125;  // one step

}  // namespace

// Comes after configure(), whose start() sets passesLeft_ to 0 and would undo the choice made
// here. A pattern repeats its configured pass, a single note waits for liveNote(), and a sequenced
// voice runs one very long pass on a flat pitch.
void SynthEngine::startLive(LiveVoice mode, const Preset& preset) {
  liveVoice_ = mode;
  liveNoteNumber_ = preset.key;
  tailPass_ = false;
  switch (mode) {
    case LiveVoice::pattern:
      passesLeft_ = kEndless;
      break;
    case LiveVoice::single:
      passesLeft_ = 0;  // silent until a note
      break;
    case LiveVoice::sequenced: {
      // The step list's notes never fire; the pass is as long as the render.
      noteStart_[0] = -1;
      // Forced on because configureSequence() leaves it off for an empty step list. With it on,
      // startPass() rewinds the pitch curve and leaves the pitch bases and oscillators to
      // startNote().
      sequenceActive_ = true;
      noteEventsOn_ = true;
      passLength_ = kEndless;
      // Being at the end of the pass makes the next render() spend the one pass granted below and
      // call startPass().
      position_ = kEndless;
      passesLeft_ = 1;
      const uint16_t key = notePitch(preset.key);
      holdSequencePitch(key, key, 0);
      break;
    }
  }
  planVoice();
}

// Only times[1] can be nonzero and all points after the first are equal, so the one possible
// movement is from the first pitch to the second. Equal pitches with 0 ticks give a flat curve.
void SynthEngine::holdSequencePitch(uint16_t from, uint16_t to, uint32_t ticks) {
  uint32_t times[kBreakpoints] = {};
  uint16_t pitches[kBreakpoints];
  pitches[0] = from;
  for (int k = 1; k < kBreakpoints; ++k) {
    pitches[k] = to;
  }
  times[1] = ticks;
  voice_.pitchCurve.configure(times, pitches, samplesPerTick_);
}

void SynthEngine::liveNote(int32_t note, bool tied, bool accent, const Preset& preset) {
  // An accent halves the preset's cutoff amount, rounding toward zero, and raises the level:
  // accentLevel 64 gives 64 * 0.015625 + 1 = 2.0. configureSequence() uses the same formulas.
  const int16_t boost = accent ? static_cast<int16_t>(preset.accentCutoff / 2) : int16_t{0};
  const double level = accent ? preset.accentLevel * 0.015625 + 1.0 : 1.0;
  if (liveVoice_ == LiveVoice::pattern) {
    return;
  }
  const bool sounding = passesLeft_ != 0 || position_ < passLength_;
  // A tie needs a sounding note to continue. After silence it becomes a fresh start, with
  // envelopes and phases restarted.
  tied = tied && sounding;
  if (liveVoice_ == LiveVoice::sequenced) {
    const uint16_t target = notePitch(note);
    if (tied) {
      // Glides from the pitch the curve has reached, not from the last target, so a note that
      // interrupts a glide causes no jump.
      holdSequencePitch(voice_.pitchCurve.output, target, kGlideTicks);
    } else {
      holdSequencePitch(target, target, 0);
    }
    // After silence a pass has to be granted again. startPass() then rewinds the envelopes that
    // notes do not retrigger, while startNote() below rewinds the others.
    if (!sounding) {
      position_ = passLength_;
      passesLeft_ = 1;
    }
    startNote(!tied, boost, level);
    return;
  }
  // The single note at another pitch: every slot moves with it.
  const auto shift = static_cast<int16_t>((note - liveNoteNumber_) * 100);
  // Shifts are relative to the last note, so this follows the subtraction: 60 then 67 gives 700,
  // and another 67 gives 0.
  liveNoteNumber_ = note;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    // Offset and configured pitch move together. retuneOscillator() rebuilds the configured pitch
    // from the offset plus the tune, and would otherwise take the note change for a tuning change.
    slotOffset_[i] = wrapU16(slotOffset_[i] + shift);
    configuredPitch_[i] = wrap16(configuredPitch_[i] + shift);
    // Only a tied note needs its sounding pitch moved here. For a new one, with no sequence
    // active, startPass() derives pitchBase from configuredPitch_ and tunes the oscillators.
    if (tied) {
      voice_.pitchBase[i] = wrap16(voice_.pitchBase[i] + shift);
      if (oscillators_[i] != nullptr) {
        retuneSlotPitch(i);
      }
    }
  }
  if (!tied) {
    // The next sample starts a pass, as a render's first does.
    position_ = passLength_;
    passesLeft_ = 1;
  }
  voice_.cutoffBoost = boost;
  stepLevel_ = level;
}

// With no position and no pass left, render() writes zeros and returns 0. Envelopes and phases
// stay where they are until the next note.
void SynthEngine::liveSilence() {
  passesLeft_ = 0;
  position_ = passLength_;
}

// A slot with an LFO, envelope or FM source gets just the new basePitch, without the setPitch(0)
// call.
void SynthEngine::retuneSlotPitch(int slot) {
  const bool modulated = pitchLfoSource_[slot] != nullptr || pitchEnvSource_[slot] != nullptr ||
                         pitchFmSource_[slot] != nullptr;
  visitOscillator(slots_[slot], [&](auto& osc) {
    osc.basePitch = static_cast<uint16_t>(voice_.pitchBase[slot]);
    if (!modulated) {
      osc.setPitch(0);
    }
  });
}

namespace {

// Gives null for a slot that is empty or holds noise. The result is const for a const slot, so
// saving and restoring can share it.
template <class Slot>
auto* tableIn(Slot& slot) {
  using Table = std::conditional_t<std::is_const_v<Slot>, const TableOscillator, TableOscillator>;
  if (auto* wave = std::get_if<WaveOscillator>(&slot)) {
    return static_cast<Table*>(wave);
  }
  return static_cast<Table*>(std::get_if<HarmonicOscillator>(&slot));
}

}  // namespace

// Keeps what configure() would take over from earlier use: the scratch table, the glide state and
// which kind of object each slot holds, since oscillatorIn() reuses an object of the same kind.
void SynthEngine::saveCarryOver(CarryOver& carry) const {
  std::copy(std::begin(waveScratch_), std::end(waveScratch_), std::begin(carry.scratch));
  for (int i = 0; i < kOscillatorSlots; ++i) {
    carry.kind[i] = slots_[i].index();
    const TableOscillator* osc = tableIn(slots_[i]);
    carry.glideTime[i] = osc != nullptr ? osc->glideTime : 0;
    carry.glideAccumulator[i] = osc != nullptr ? osc->glideAccumulator : 0;
  }
}

void SynthEngine::restoreCarryOver(const CarryOver& carry) {
  std::copy(std::begin(carry.scratch), std::end(carry.scratch), std::begin(waveScratch_));
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (slots_[i].index() != carry.kind[i]) {
      // The configuration made this object: the next one makes it afresh.
      slots_[i].emplace<std::monostate>();
      // The object it pointed to has just been destroyed, and null is how the slot loops recognise
      // an inactive slot.
      oscillators_[i] = nullptr;
      continue;
    }
    if (auto* osc = tableIn(slots_[i])) {
      osc->glideTime = carry.glideTime[i];
      osc->glideAccumulator = carry.glideAccumulator[i];
    }
  }
  planVoice();
}

// Foretells the step level after n more output positions by walking passes and notes on local
// copies, so no engine state changes and nothing is rendered.
double SynthEngine::stepLevelAfter(uint32_t n) const {
  if (!noteEventsOn_) {
    return stepLevel_;
  }
  const uint32_t stride = halfRate_ ? 2 : 1;
  double level = stepLevel_;
  uint32_t pos = position_;
  int32_t index = noteIndex_;
  uint32_t passes = passesLeft_;
  uint64_t left = n;
  while (left != 0) {
    if (pos >= passLength_) {
      if (passLength_ == 0 || passes == 0) {
        return level;
      }
      --passes;
      pos = 0;
      index = 0;
    }
    const uint64_t end = pos + (left < passLength_ - pos ? left : passLength_ - pos);
    // Notes fire where a computed sample starts at or after their start.
    uint64_t at = pos;
    // A start of -1 ends the list. With all kSteps steps in use, the constructor's mark in the
    // last entry does so.
    while (noteStart_[index] >= 0) {
      const auto start = static_cast<uint64_t>(noteStart_[index]);
      if (start > at) {
        // Rounds up to the next computed sample. At half rate, from position 0, a start of 5 gives
        // (5 + 1) / 2 * 2 = 6.
        at += (start - at + stride - 1) / stride * stride;
      }
      if (at >= end) {
        break;
      }
      level = noteStepLevel_[index];
      ++index;
      // At most one note fires per computed sample, so a second note due at the same place waits
      // for the next one.
      at += stride;
    }
    left -= end - pos;
    pos = static_cast<uint32_t>(end);
  }
  return level;
}

void SynthEngine::retuneFilter(const Preset& preset) {
  if (!voiceFilterOn_) {
    return;
  }
  voice_.filter.retune(filterParams(preset.filter), voice_.cutoffOffset);
  setCutoffModulation(preset.filter);
  planVoice();
}

void SynthEngine::retuneEnvelope(int which, const Preset& preset) {
  // A switched-off envelope is left alone: its users were pointed at envelope 0 by
  // configureEnvelopes().
  if ((which == 1 && !pitchEnvelopeOn_) || (which == 2 && !filterEnvelopeOn_)) {
    return;
  }
  uint32_t ticks[kBreakpoints];
  uint16_t levels[kBreakpoints];
  envelopeBreakpoints(preset.envelopes[which], ticks, levels);
  voice_.envelopes[which].retune(ticks, levels, samplesPerTick_);
  if (which == 0 && liveVoice_ == LiveVoice::single) {
    // The single note lasts as long as its amplitude envelope.
    passLength_ = passLengthFor(preset, samplesPerTick_);
    // render() subtracts the position from the length as unsigned numbers, so the position must
    // not pass the end. At 5000 with a new length of 3000 it becomes 3000 and the note is over.
    position_ = position_ < passLength_ ? position_ : passLength_;
  }
}

void SynthEngine::retuneOscillator(int slot, const Preset& preset) {
  if (oscillators_[slot] == nullptr) {
    return;
  }
  uint16_t gain[kOscillatorSlots];
  mixGains(preset.generators, gain);
  // Gains are shares of a common sum, so a new mix level in one slot changes the others too.
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators_[i] != nullptr) {
      oscillators_[i]->level = gain[i];
    }
  }
  const GeneratorSettings& s = preset.generators[slot];
  pitchLfoSource_[slot] = s.lfoDepth != 0 ? modulator_ : nullptr;
  pitchLfoDepth_[slot] = wrap16(static_cast<int32_t>(s.lfoDepth) * kDepthScale);
  pitchEnvSource_[slot] = s.envDepth != 0 ? pitchEnvelope_ : nullptr;
  pitchEnvDepth_[slot] = wrap16(static_cast<int32_t>(s.envDepth) * kDepthScale);
  const auto configured = static_cast<int16_t>(wrapU16(slotOffset_[slot] + s.tune));
  // Moving the base by the difference keeps its offset from the configured pitch. If that goes
  // from 6000 to 6012, slot 1 goes from 5996 to 6008.
  const auto shift = static_cast<int16_t>(wrap16(configured - configuredPitch_[slot]));
  configuredPitch_[slot] = configured;
  voice_.pitchBase[slot] = wrap16(voice_.pitchBase[slot] + shift);
  if (auto* wave = std::get_if<WaveOscillator>(&slots_[slot])) {
    wave->reshape(waveScratch_, s.shape, static_cast<uint16_t>(s.width), s.addOctave, s.addUpper);
    wave->setGlide(static_cast<uint16_t>(s.glide));
  } else if (auto* harmonic = std::get_if<HarmonicOscillator>(&slots_[slot])) {
    harmonic->setGlide(static_cast<uint16_t>(s.glide));
  }
  retuneSlotPitch(slot);
  planVoice();
}

void SynthEngine::retuneModulator(const Preset& preset) {
  const GeneratorSettings& g = preset.generators[3];
  const uint16_t period = static_cast<uint16_t>(g.tune) == 0 ? 1 : static_cast<uint16_t>(g.tune);
  // The pointer tells which LFO configureModulator() chose. A change of kind is not made here, and
  // with the null modulator nothing happens.
  if (modulator_ == &voice_.waveLfo) {
    voice_.waveLfo.reshape(waveScratch_, g.shape, static_cast<uint16_t>(g.width), g.addOctave,
                           g.addUpper);
    voice_.waveLfo.pitch = voice_.waveLfo.basePitch = period;
    voice_.waveLfo.setPitch(0);
  } else if (modulator_ == &voice_.randomLfo) {
    voice_.randomLfo.basePitch = period;
    voice_.randomLfo.setPitch(0);
  }
}

void SynthEngine::retuneAccents(const Preset& preset) {
  if (liveVoice_ != LiveVoice::pattern || !sequenceActive_) {
    return;
  }
  // Counts sounding steps only, as configureSequence() does, so entry j belongs to note j: notes
  // on steps 0, 4 and 6 use entries 0, 1 and 2. A note already sounding keeps its values.
  int j = 0;
  for (int s = 0; s < kSteps; ++s) {
    if (preset.notes[s] < 0) {
      continue;
    }
    const bool accent = preset.accent[s] != 0;
    noteCutoffBoost_[j] = accent ? static_cast<int16_t>(preset.accentCutoff / 2) : int16_t{0};
    noteStepLevel_[j] = accent ? preset.accentLevel * 0.015625 + 1.0 : 1.0;
    ++j;
  }
}

}  // namespace kv
