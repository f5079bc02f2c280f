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
  VoicePlan& plan = voice_.plan;
  plan = VoicePlan{};
  int noiseSlots = 0;
  bool modulatorRead = voiceFilterOn_ && cutoffLfoOn_;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators_[i] == nullptr) {
      continue;
    }
    SlotPlan& s = plan.slots[plan.active++];
    s.osc = oscillators_[i];
    s.kind = static_cast<OscillatorKind>(slots_[i].index() - 1);
    s.slot = static_cast<uint8_t>(i);
    s.lfo = pitchLfoSource_[i] != nullptr;
    s.env = pitchEnvSource_[i] != nullptr;
    s.envCurve = curveOf(pitchEnvSource_[i], voice_.envelopes);
    s.fm = pitchFmSource_[i];
    s.follows = noteEventsOn_ && followSequence_[i];
    s.heard = i == 0 || pitchFmSource_[i - 1] == nullptr;
    s.lfoDepth = pitchLfoDepth_[i];
    s.envDepth = pitchEnvDepth_[i];
    s.fmDepth = pitchFmDepth_[i];
    noiseSlots += s.kind == OscillatorKind::noise ? 1 : 0;
    modulatorRead = modulatorRead || s.lfo;
  }
  plan.randomInStep = modulator_ == &voice_.randomLfo && noiseSlots > 0;
  plan.together = sampleMajorAlways_ || plan.randomInStep || noiseSlots > 1;
  // Nothing but the output is left of a wave modulator step, and its phase
  // restarts with every render, so it runs only when it is read; a live
  // change that reads it again finds it where it stood.
  if (modulator_ == &voice_.waveLfo) {
    plan.modulator = modulatorRead ? ModulatorRun::wave : ModulatorRun::idle;
  } else if (modulator_ == &voice_.randomLfo) {
    plan.modulator = plan.randomInStep ? ModulatorRun::idle : ModulatorRun::random;
  } else {
    plan.modulator = modulatorRead ? ModulatorRun::silent : ModulatorRun::idle;
  }
  // A lone heard slot with no stage between it and the amplitude writes the
  // amplified samples itself.
  plan.amplified = !plan.together && plan.active == 1 && plan.slots[0].heard &&
                   plan.slots[0].fm == nullptr && !voiceFilterOn_ && !postSmootherOn_;
  for (int j = 0; j < plan.active; ++j) {
    SlotPlan& s = plan.slots[j];
    s.mode = modeOf(steadyIn(slots_[s.slot], s), s.fm != nullptr, s.heard, plan.amplified);
    s.inStep = plan.together && (sampleMajorAlways_ || s.kind == OscillatorKind::noise);
  }
  // The other slots touch nothing the noise slots and the random modulator
  // do, so they run slot by slot: before the slots in step those whose
  // frequency modulation feeds them, after them the rest. A slot between two
  // in step that is linked by frequency modulation can do neither, nor can
  // one that feeds them while it reads the modulator they step.
  int sourceOf[kOscillatorSlots];
  for (int j = 0; j < plan.active; ++j) {
    sourceOf[j] = -1;
    for (int m = 0; m < plan.active; ++m) {
      if (plan.slots[j].fm != nullptr && plan.slots[j].fm == plan.slots[m].osc) {
        sourceOf[j] = m;
      }
    }
  }
  auto read = [&](int m) {
    for (int j = 0; j < plan.active; ++j) {
      if (sourceOf[j] == m) {
        return true;
      }
    }
    return false;
  };
  int lowest = -1;
  int highest = -1;
  for (int pass = 0; pass < kOscillatorSlots; ++pass) {
    lowest = highest = -1;
    for (int j = 0; j < plan.active; ++j) {
      if (plan.slots[j].inStep) {
        lowest = lowest < 0 ? j : lowest;
        highest = j;
      }
    }
    for (int m = lowest + 1; m < highest; ++m) {
      if (sourceOf[m] >= 0 || read(m)) {
        plan.slots[m].inStep = true;
      }
    }
    for (int m = highest < 0 ? -1 : sourceOf[highest]; m > highest; m = sourceOf[m]) {
      if (plan.randomInStep && plan.slots[m].lfo) {
        plan.slots[m].inStep = true;
      }
    }
  }
  lowest = highest = -1;
  for (int j = 0; j < plan.active; ++j) {
    if (plan.slots[j].inStep) {
      lowest = lowest < 0 ? j : lowest;
      highest = j;
    }
  }
  for (int j = 0; j < plan.active; ++j) {
    SlotPlan& s = plan.slots[j];
    s.feedsStep = false;
    s.fmFromBus =
        s.inStep && s.fm != nullptr && (sourceOf[j] < 0 || !plan.slots[sourceOf[j]].inStep);
    s.ontoBus = false;
    for (int r = 0; r < plan.active; ++r) {
      if (s.inStep && sourceOf[r] == j && !plan.slots[r].inStep) {
        s.ontoBus = true;
      }
    }
  }
  for (int m = highest < 0 ? -1 : sourceOf[highest]; m > highest && !plan.slots[m].inStep;
       m = sourceOf[m]) {
    plan.slots[m].feedsStep = true;
  }
  plan.highestInStep = highest;
  plan.drawsApart = plan.together && !sampleMajorAlways_;
  for (int j = 0; j < plan.active; ++j) {
    const SlotPlan& s = plan.slots[j];
    if (s.inStep && (s.kind != OscillatorKind::noise || (s.fm != nullptr && !s.fmFromBus))) {
      plan.drawsApart = false;
    }
  }
  plan.curve = noteEventsOn_;
  plan.pitchEnvelope = pitchEnvelopeOn_;
  plan.filterEnvelope = filterEnvelopeOn_;
  plan.voiceFilter = voiceFilterOn_;
  plan.cutoffCurve = curveOf(filterEnvelope_, voice_.envelopes);
  plan.cutoffEnv = cutoffEnvOn_;
  plan.cutoffLfo = cutoffLfoOn_;
  plan.cutoffEnvDepth = cutoffEnvDepth_;
  plan.cutoffLfoDepth = cutoffLfoDepth_;
  plan.postSmoother = postSmootherOn_;
}

}  // namespace kv
