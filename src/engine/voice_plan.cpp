#include <variant>

#include "engine/synth_engine.h"

namespace kv {

namespace {

// The slot's pitch offset stays 0 through a run and setPitch keeps no glide
// state: nothing but the base pitch can retune it.
bool steadyIn(const OscillatorSlot& slot, const SlotPlan& s) {
  const auto* table = std::holds_alternative<WaveOscillator>(slot)
                          ? static_cast<const TableOscillator*>(std::get_if<WaveOscillator>(&slot))
                          : std::get_if<HarmonicOscillator>(&slot);
  const bool gliding = table != nullptr && table->glideActive != 0;
  return !gliding && !s.lfo && !s.env && s.fm == nullptr;
}

SlotMode modeOf(bool steady, bool fm, bool heard, bool alone) {
  if (fm) {
    return heard ? SlotMode::fmHeard : SlotMode::fmModulator;
  }
  if (steady) {
    return alone ? SlotMode::steadyAlone
                 : (heard ? SlotMode::steadyHeard : SlotMode::steadyModulator);
  }
  return alone ? SlotMode::sweptAlone : (heard ? SlotMode::sweptHeard : SlotMode::sweptModulator);
}

Curve curveOf(const Envelope* e, const Envelope (&envelopes)[3]) {
  return e == &envelopes[1] ? Curve::pitch
                            : (e == &envelopes[2] ? Curve::filter : Curve::amplitude);
}

}  // namespace

void SynthEngine::planVoice() {
  VoicePlan& plan = voice.plan;
  plan = VoicePlan{};
  int noiseSlots = 0;
  bool modulatorRead = voiceFilterOn && cutoffLfoOn;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] == nullptr) {
      continue;
    }
    SlotPlan& s = plan.slots[plan.active++];
    s.osc = oscillators[i];
    s.kind = static_cast<OscillatorKind>(slots[i].index() - 1);
    s.slot = static_cast<uint8_t>(i);
    s.lfo = pitchLfoSource[i] != nullptr;
    s.env = pitchEnvSource[i] != nullptr;
    s.envCurve = curveOf(pitchEnvSource[i], voice.envelopes);
    s.fm = pitchFmSource[i];
    s.follows = noteEventsOn && followSequence[i];
    s.heard = i == 0 || pitchFmSource[i - 1] == nullptr;
    s.lfoDepth = pitchLfoDepth[i];
    s.envDepth = pitchEnvDepth[i];
    s.fmDepth = pitchFmDepth[i];
    noiseSlots += s.kind == OscillatorKind::noise ? 1 : 0;
    modulatorRead = modulatorRead || s.lfo;
  }
  plan.randomInStep = modulator == &voice.randomLfo && noiseSlots > 0;
  plan.together = sampleMajorAlways || plan.randomInStep || noiseSlots > 1;
  // Nothing but the output is left of a wave modulator step, and its phase
  // restarts with every render, so it runs only when it is read; a live
  // change that reads it again finds it where it stood.
  if (modulator == &voice.waveLfo) {
    plan.modulator = modulatorRead ? ModulatorRun::wave : ModulatorRun::idle;
  } else if (modulator == &voice.randomLfo) {
    plan.modulator = plan.randomInStep ? ModulatorRun::idle : ModulatorRun::random;
  } else {
    plan.modulator = modulatorRead ? ModulatorRun::silent : ModulatorRun::idle;
  }
  // A lone heard slot with no stage between it and the amplitude writes the
  // amplified samples itself.
  plan.amplified = !plan.together && plan.active == 1 && plan.slots[0].heard &&
                   plan.slots[0].fm == nullptr && !voiceFilterOn && !postSmootherOn;
  for (int j = 0; j < plan.active; ++j) {
    SlotPlan& s = plan.slots[j];
    s.mode = modeOf(steadyIn(slots[s.slot], s), s.fm != nullptr, s.heard, plan.amplified);
  }
  plan.curve = noteEventsOn;
  plan.pitchEnvelope = pitchEnvelopeOn;
  plan.filterEnvelope = filterEnvelopeOn;
  plan.voiceFilter = voiceFilterOn;
  plan.cutoffCurve = curveOf(filterEnvelope, voice.envelopes);
  plan.cutoffEnv = cutoffEnvOn;
  plan.cutoffLfo = cutoffLfoOn;
  plan.cutoffEnvDepth = cutoffEnvDepth;
  plan.cutoffLfoDepth = cutoffLfoDepth;
  plan.postSmoother = postSmootherOn;
}

}  // namespace kv
