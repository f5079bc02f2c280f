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

constexpr uint32_t kEndless = 0xFFFFFFFFu;
constexpr uint32_t kGlideTicks = 125;  // one step

}  // namespace

void SynthEngine::startLive(LiveVoice mode, const Preset& preset) {
  liveVoice = mode;
  liveNoteNumber = preset.key;
  tailPass = false;
  switch (mode) {
    case LiveVoice::pattern:
      passesLeft = kEndless;
      break;
    case LiveVoice::single:
      passesLeft = 0;  // silent until a note
      break;
    case LiveVoice::sequenced: {
      // The step list's notes never fire; the pass is as long as the render.
      noteStart[0] = -1;
      sequenceActive = true;
      noteEventsOn = true;
      passLength = kEndless;
      position = kEndless;
      passesLeft = 1;
      const uint16_t key = notePitch(preset.key);
      holdSequencePitch(key, key, 0);
      break;
    }
  }
  planVoice();
}

void SynthEngine::holdSequencePitch(uint16_t from, uint16_t to, uint32_t ticks) {
  uint32_t times[kBreakpoints] = {};
  uint16_t pitches[kBreakpoints];
  pitches[0] = from;
  for (int k = 1; k < kBreakpoints; ++k) {
    pitches[k] = to;
  }
  times[1] = ticks;
  voice.pitchCurve.configure(times, pitches, samplesPerTick);
}

void SynthEngine::liveNote(int32_t note, bool tied, bool accent, const Preset& preset) {
  const int16_t boost = accent ? static_cast<int16_t>(preset.accentCutoff / 2) : int16_t{0};
  const double level = accent ? preset.accentLevel * 0.015625 + 1.0 : 1.0;
  if (liveVoice == LiveVoice::pattern) {
    return;
  }
  const bool sounding = passesLeft != 0 || position < passLength;
  tied = tied && sounding;
  if (liveVoice == LiveVoice::sequenced) {
    const uint16_t target = notePitch(note);
    if (tied) {
      holdSequencePitch(voice.pitchCurve.output, target, kGlideTicks);
    } else {
      holdSequencePitch(target, target, 0);
    }
    if (!sounding) {
      position = passLength;
      passesLeft = 1;
    }
    startNote(!tied, boost, level);
    return;
  }
  // The single note at another pitch: every slot moves with it.
  const auto shift = static_cast<int16_t>((note - liveNoteNumber) * 100);
  liveNoteNumber = note;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    slotOffset[i] = wrapU16(slotOffset[i] + shift);
    configuredPitch[i] = wrap16(configuredPitch[i] + shift);
    if (tied) {
      voice.pitchBase[i] = wrap16(voice.pitchBase[i] + shift);
      if (oscillators[i] != nullptr) {
        retuneSlotPitch(i);
      }
    }
  }
  if (!tied) {
    // The next sample starts a pass, as a render's first does.
    position = passLength;
    passesLeft = 1;
  }
  voice.cutoffBoost = boost;
  stepLevel = level;
}

void SynthEngine::liveSilence() {
  passesLeft = 0;
  position = passLength;
}

void SynthEngine::retuneSlotPitch(int slot) {
  const bool modulated = pitchLfoSource[slot] != nullptr || pitchEnvSource[slot] != nullptr ||
                         pitchFmSource[slot] != nullptr;
  visitOscillator(slots[slot], [&](auto& osc) {
    osc.basePitch = static_cast<uint16_t>(voice.pitchBase[slot]);
    if (!modulated) {
      osc.setPitch(0);
    }
  });
}

namespace {

template <class Slot>
auto* tableIn(Slot& slot) {
  using Table = std::conditional_t<std::is_const_v<Slot>, const TableOscillator, TableOscillator>;
  if (auto* wave = std::get_if<WaveOscillator>(&slot)) {
    return static_cast<Table*>(wave);
  }
  return static_cast<Table*>(std::get_if<HarmonicOscillator>(&slot));
}

}  // namespace

void SynthEngine::saveCarryOver(CarryOver& carry) const {
  std::copy(std::begin(waveScratch), std::end(waveScratch), std::begin(carry.scratch));
  for (int i = 0; i < kOscillatorSlots; ++i) {
    carry.kind[i] = slots[i].index();
    const TableOscillator* osc = tableIn(slots[i]);
    carry.glideTime[i] = osc != nullptr ? osc->glideTime : 0;
    carry.glideAccumulator[i] = osc != nullptr ? osc->glideAccumulator : 0;
  }
}

void SynthEngine::restoreCarryOver(const CarryOver& carry) {
  std::copy(std::begin(carry.scratch), std::end(carry.scratch), std::begin(waveScratch));
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (slots[i].index() != carry.kind[i]) {
      // The configuration made this object: the next one makes it afresh.
      slots[i].emplace<std::monostate>();
      oscillators[i] = nullptr;
      continue;
    }
    if (auto* osc = tableIn(slots[i])) {
      osc->glideTime = carry.glideTime[i];
      osc->glideAccumulator = carry.glideAccumulator[i];
    }
  }
  planVoice();
}

double SynthEngine::stepLevelAfter(uint32_t n) const {
  if (!noteEventsOn) {
    return stepLevel;
  }
  const uint32_t stride = halfRate ? 2 : 1;
  double level = stepLevel;
  uint32_t pos = position;
  int32_t index = noteIndex;
  uint32_t passes = passesLeft;
  uint64_t left = n;
  while (left != 0) {
    if (pos >= passLength) {
      if (passLength == 0 || passes == 0) {
        return level;
      }
      --passes;
      pos = 0;
      index = 0;
    }
    const uint64_t end = pos + (left < passLength - pos ? left : passLength - pos);
    // Notes fire where a computed sample starts at or after their start.
    uint64_t at = pos;
    while (noteStart[index] >= 0) {
      const auto start = static_cast<uint64_t>(noteStart[index]);
      if (start > at) {
        at += (start - at + stride - 1) / stride * stride;
      }
      if (at >= end) {
        break;
      }
      level = noteStepLevel[index];
      ++index;
      at += stride;
    }
    left -= end - pos;
    pos = static_cast<uint32_t>(end);
  }
  return level;
}

void SynthEngine::retuneFilter(const Preset& preset) {
  if (!voiceFilterOn) {
    return;
  }
  voice.filter.retune(filterParams(preset.filter), voice.cutoffOffset);
  setCutoffModulation(preset.filter);
  planVoice();
}

void SynthEngine::retuneEnvelope(int which, const Preset& preset) {
  if ((which == 1 && !pitchEnvelopeOn) || (which == 2 && !filterEnvelopeOn)) {
    return;
  }
  uint32_t ticks[kBreakpoints];
  uint16_t levels[kBreakpoints];
  envelopeBreakpoints(preset.envelopes[which], ticks, levels);
  voice.envelopes[which].retune(ticks, levels, samplesPerTick);
  if (which == 0 && liveVoice == LiveVoice::single) {
    // The single note lasts as long as its amplitude envelope.
    passLength = passLengthFor(preset, samplesPerTick);
    position = position < passLength ? position : passLength;
  }
}

void SynthEngine::retuneOscillator(int slot, const Preset& preset) {
  if (oscillators[slot] == nullptr) {
    return;
  }
  uint16_t gain[kOscillatorSlots];
  mixGains(preset.generators, gain);
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] != nullptr) {
      oscillators[i]->level = gain[i];
    }
  }
  const GeneratorSettings& s = preset.generators[slot];
  pitchLfoSource[slot] = s.lfoDepth != 0 ? modulator : nullptr;
  pitchLfoDepth[slot] = wrap16(static_cast<int32_t>(s.lfoDepth) * kDepthScale);
  pitchEnvSource[slot] = s.envDepth != 0 ? pitchEnvelope : nullptr;
  pitchEnvDepth[slot] = wrap16(static_cast<int32_t>(s.envDepth) * kDepthScale);
  const auto configured = static_cast<int16_t>(wrapU16(slotOffset[slot] + s.tune));
  const auto shift = static_cast<int16_t>(wrap16(configured - configuredPitch[slot]));
  configuredPitch[slot] = configured;
  voice.pitchBase[slot] = wrap16(voice.pitchBase[slot] + shift);
  if (auto* wave = std::get_if<WaveOscillator>(&slots[slot])) {
    wave->reshape(waveScratch, s.shape, static_cast<uint16_t>(s.width), s.addOctave, s.addUpper);
    wave->setGlide(static_cast<uint16_t>(s.glide));
  } else if (auto* harmonic = std::get_if<HarmonicOscillator>(&slots[slot])) {
    harmonic->setGlide(static_cast<uint16_t>(s.glide));
  }
  retuneSlotPitch(slot);
  planVoice();
}

void SynthEngine::retuneModulator(const Preset& preset) {
  const GeneratorSettings& g = preset.generators[3];
  const uint16_t period = static_cast<uint16_t>(g.tune) == 0 ? 1 : static_cast<uint16_t>(g.tune);
  if (modulator == &voice.waveLfo) {
    voice.waveLfo.reshape(waveScratch, g.shape, static_cast<uint16_t>(g.width), g.addOctave,
                          g.addUpper);
    voice.waveLfo.pitch = voice.waveLfo.basePitch = period;
    voice.waveLfo.setPitch(0);
  } else if (modulator == &voice.randomLfo) {
    voice.randomLfo.basePitch = period;
    voice.randomLfo.setPitch(0);
  }
}

void SynthEngine::retuneAccents(const Preset& preset) {
  if (liveVoice != LiveVoice::pattern || !sequenceActive) {
    return;
  }
  int j = 0;
  for (int s = 0; s < kSteps; ++s) {
    if (preset.notes[s] < 0) {
      continue;
    }
    const bool accent = preset.accent[s] != 0;
    noteCutoffBoost[j] = accent ? static_cast<int16_t>(preset.accentCutoff / 2) : int16_t{0};
    noteStepLevel[j] = accent ? preset.accentLevel * 0.015625 + 1.0 : 1.0;
    ++j;
  }
}

}  // namespace kv
