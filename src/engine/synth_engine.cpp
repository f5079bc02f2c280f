/*
 * Sets up a voice from a preset and leaves it ready to play. configure() runs the parts in an
 * order they rely on: envelopes and modulator come before the oscillators, which store pointers to
 * them, and the sequence comes before start(), which reads whether one is active. Oscillator
 * objects stay in their slots between configurations if the kind is unchanged, so some of their
 * state carries over. After configure() no pass is granted, so a render gives silence until one
 * is.
 */
#include "engine/synth_engine.h"

#include "base/intmath.h"
#include "effects/effects_unit.h"
#include "engine/voice_settings.h"
#include "preset/preset.h"
#include "sources/tables.h"

namespace kv {

namespace {

constexpr double kMixHeadroom = 45056.0;  // 0xB000: leaves room for the filter
constexpr uint16_t kFmGain = 65535;
constexpr uint32_t kRandomSeed = 666;

}  // namespace

// Negative times count as 0. Levels are read as unsigned bytes and scaled by 256, so 200 becomes
// 51200.
void envelopeBreakpoints(const EnvelopeSettings& s, uint32_t (&ticks)[kBreakpoints],
                         uint16_t (&levels)[kBreakpoints]) {
  for (int k = 0; k < kBreakpoints; ++k) {
    ticks[k] = s.times[k] < 0 ? 0u : static_cast<uint32_t>(s.times[k]);
    const uint16_t v = static_cast<uint8_t>(s.levels[k]);
    // Level byte 1 is a near-silent point that still counts as nonzero.
    levels[k] = v == 1 ? uint16_t{1} : static_cast<uint16_t>(v * 256);
  }
}

// Used for both a new configuration and a live retune, so the two read the settings alike.
// Conversion to unsigned wraps: -1 becomes 65535.
FilterParams filterParams(const FilterSettings& f) {
  FilterParams params;
  params.cutoff = f.cutoff;
  params.resonance = static_cast<uint16_t>(f.resonance);
  params.lowLevel = static_cast<uint16_t>(f.lowLevel);
  params.bandLevel = static_cast<uint16_t>(f.bandLevel);
  params.highLevel = static_cast<uint16_t>(f.highLevel);
  params.slew = static_cast<uint16_t>(f.slew);
  params.drive = static_cast<uint16_t>(f.drive);
  params.twoStage = f.twoStage != 0;
  params.saturate = f.saturate != 0;
  params.outputLevel = static_cast<uint16_t>(f.outputLevel);
  params.fixedSecondDamping = f.fixedSecondDamping != 0;
  return params;
}

void buildEnvelope(Envelope& envelope, const EnvelopeSettings& s, double samplesPerTick) {
  uint32_t ticks[kBreakpoints];
  uint16_t levels[kBreakpoints];
  envelopeBreakpoints(s, ticks, levels);
  envelope.configure(ticks, levels, samplesPerTick);
}

// A slot that is off links to nothing, whatever depth it has stored.
int16_t linkDepthInForce(const GeneratorSettings (&g)[4], int slot) {
  return g[slot].off != 0 ? int16_t{0} : g[slot].linkDepth;
}

// A slot whose predecessor has a link depth serves as that one's FM source: it gets full gain and
// stays out of the sum. The others share the headroom by weight: levels 100, 50 and 50 give 22528,
// 11264 and 11264.
void mixGains(const GeneratorSettings (&g)[4], uint16_t (&gain)[kOscillatorSlots]) {
  uint16_t sum = 0;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (g[i].off != 0) {
      continue;
    }
    const uint16_t weight = static_cast<uint16_t>(g[i].mixLevel);
    if (weight != 0 && (i == 0 || linkDepthInForce(g, i - 1) == 0)) {
      sum = wrapU16(sum + weight);
    }
  }
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (g[i].off != 0) {
      gain[i] = 0;
    } else if (i > 0 && linkDepthInForce(g, i - 1) != 0) {
      gain[i] = kFmGain;
    } else if (sum == 0) {
      // With no weight in the mix the gain is 0, which also avoids a division by zero.
      gain[i] = 0;
    } else {
      const double share = static_cast<double>(static_cast<uint16_t>(g[i].mixLevel)) / sum;
      gain[i] = wrapU16(truncToInt(share * kMixHeadroom));
    }
  }
}

SynthEngine::SynthEngine(EffectsUnit& effectsUnit) : effects_(effectsUnit) {
  // With the null modulator in place, the pointer is valid even before a configuration or when the
  // preset has the LFO off.
  modulator_ = &nullModulator_;
  filterEnvelope_ = pitchEnvelope_ = &voice_.envelopes[0];
  // End mark for a list that uses all kSteps steps, where configureSequence() writes none of its
  // own.
  noteStart_[kSteps] = -1;
}

DerivedSettings SynthEngine::configure(const Preset& preset, double tickLength) {
  samplesPerTick_ = tickLength;
  DerivedSettings derived;
  // Configured once: nothing set up below reads or changes the effects unit.
  effects_.configure(preset.effects, samplesPerTick_);
  effects_.setOutputStage(preset.outputGain, preset.smoothing);
  keepPhase_ = preset.freeRunPhase != 0;
  configureEnvelopes(preset);
  configureModulator(preset);
  configureOscillators(preset, derived);
  configureFilter(preset);
  // Only a full configuration clears the filter's state; retuneFilter() leaves it, so a sounding
  // voice keeps its signal history.
  if (voiceFilterOn_) {
    voice_.filter.clearState();
  }
  derived.barCount = configureSequence(preset);
  // Must follow configureSequence(): start() looks at sequenceActive_ to decide which envelopes
  // rewind and which wait for a note.
  start(passLengthFor(preset, samplesPerTick_), preset.doubleLength != 0);
  planVoice();
  return derived;
}

uint32_t passLengthFor(const Preset& preset, double perTick) {
  uint32_t length;
  if (preset.sequenceOn != 0) {
    // Truncated per bar, before multiplying, so all bars have the same whole length: 22050.6
    // samples become 22050, and two bars 44100.
    const uint32_t barLength = static_cast<uint32_t>(truncToInt(perTick * 2000.0));
    length = static_cast<uint32_t>(sequenceBars(preset)) * barLength;
  } else {
    uint32_t ticks[kBreakpoints];
    uint16_t levels[kBreakpoints];
    envelopeBreakpoints(preset.envelopes[0], ticks, levels);
    length = Envelope::lengthFor(ticks, levels, perTick);
  }
  if (preset.doubleLength != 0) {
    length *= 2u;
  }
  return length;
}

// The pitch and filter envelopes fall back to the amplitude envelope when switched off, so both
// pointers always lead to a configured envelope.
void SynthEngine::configureEnvelopes(const Preset& preset) {
  buildEnvelope(voice_.envelopes[0], preset.envelopes[0], samplesPerTick_);

  pitchEnvelopeOn_ = preset.envelopes[1].off == 0;
  if (pitchEnvelopeOn_) {
    buildEnvelope(voice_.envelopes[1], preset.envelopes[1], samplesPerTick_);
    pitchEnvelope_ = &voice_.envelopes[1];
  } else {
    pitchEnvelope_ = &voice_.envelopes[0];
  }

  filterEnvelopeOn_ = preset.envelopes[2].off == 0;
  if (filterEnvelopeOn_) {
    buildEnvelope(voice_.envelopes[2], preset.envelopes[2], samplesPerTick_);
    filterEnvelope_ = &voice_.envelopes[2];
  } else {
    filterEnvelope_ = &voice_.envelopes[0];
  }
}

// Has to run before configureOscillators(), which copies modulator_ into each slot that has an LFO
// depth.
void SynthEngine::configureModulator(const Preset& preset) {
  const GeneratorSettings& g = preset.generators[3];
  if (g.off != 0) {
    modulator_ = &nullModulator_;
    return;
  }
  if (g.shape == 3) {
    voice_.randomLfo.configure(random_, samplesPerTick_, static_cast<uint16_t>(g.tune), g.detune);
    modulator_ = &voice_.randomLfo;
    return;
  }
  voice_.waveLfo.configure(waveScratch_, samplesPerTick_, static_cast<uint16_t>(g.tune), 65535,
                           g.shape, static_cast<uint16_t>(g.width), g.addOctave, g.addUpper);
  modulator_ = &voice_.waveLfo;
}

void SynthEngine::configureOscillators(const Preset& preset, DerivedSettings& derived) {
  const GeneratorSettings* g = preset.generators;
  const uint16_t keyPitch = notePitch(preset.key);

  uint16_t offset[kOscillatorSlots];
  int16_t* const linkDepth = derived.linkDepth;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    // A slot that follows the sequence gets offset 0 because the pitch curve supplies the note;
    // the others are fixed at the preset's key.
    const bool follows = preset.sequenceOn != 0 && preset.followSequence[i] != 0;
    offset[i] = follows ? uint16_t{0} : keyPitch;
    slotOffset_[i] = offset[i];
    voice_.pitchBase[i] = g[i].tune;
    linkDepth[i] = linkDepthInForce(preset.generators, i);
    derived.firstHarmonic[i] = g[i].harmonicLevels[0];
  }

  uint16_t gain[kOscillatorSlots];
  mixGains(preset.generators, gain);

  for (int i = 0; i < kOscillatorSlots; ++i) {
    pitchLfoSource_[i] = nullptr;
    pitchFmSource_[i] = nullptr;
    pitchEnvSource_[i] = nullptr;
    pitchLfoDepth_[i] = pitchEnvDepth_[i] = pitchFmDepth_[i] = 0;
    // A slot that is off keeps this null. Its old object may still sit in slots_, so activity is
    // judged by this pointer and not by the variant.
    oscillators_[i] = nullptr;
    if (g[i].off != 0) {
      continue;
    }
    const bool linked = i > 0 && linkDepth[i - 1] != 0;
    const uint16_t pitch = wrapU16(offset[i] + g[i].tune);
    const GeneratorSettings& s = g[i];
    Generator* obj;
    if (s.shape == 4) {
      auto& osc = oscillatorIn<HarmonicOscillator>(i);
      derived.firstHarmonic[i] = osc.configure(waveScratch_, pitch, gain[i], s.harmonicLevels,
                                               s.addOctave, s.addUpper, s.detune);
      osc.setGlide(static_cast<uint16_t>(s.glide));
      obj = &osc;
    } else if (s.shape == 3) {
      auto& osc = oscillatorIn<NoiseOscillator>(i);
      osc.configure(random_, pitch, gain[i], 50, s.addOctave, s.addUpper, s.detune);
      obj = &osc;
    } else {
      auto& osc = oscillatorIn<WaveOscillator>(i);
      osc.configure(waveScratch_, pitch, gain[i], s.shape, static_cast<uint16_t>(s.width),
                    s.addOctave, s.addUpper, s.detune);
      osc.setGlide(static_cast<uint16_t>(s.glide));
      obj = &osc;
    }
    if (s.lfoDepth != 0) {
      pitchLfoSource_[i] = modulator_;
      pitchLfoDepth_[i] = wrap16(static_cast<int32_t>(s.lfoDepth) * kDepthScale);
    }
    if (s.envDepth != 0) {
      pitchEnvSource_[i] = pitchEnvelope_;
      pitchEnvDepth_[i] = wrap16(static_cast<int32_t>(s.envDepth) * kDepthScale);
    }
    if (linked) {
      // Slot i modulates the slot below it. Slots are handled in rising order, so the entry for i
      // - 1 was cleared in the previous round and this value stays. If slot i is off, slot i - 1
      // gets no FM source.
      pitchFmSource_[i - 1] = obj;
      pitchFmDepth_[i - 1] = wrap16(static_cast<int32_t>(linkDepth[i - 1]) * kDepthScale);
    }
    visitOscillator(slots_[i], [](auto& osc) { osc.restart(false); });
    oscillators_[i] = obj;
  }

  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators_[i] != nullptr) {
      // The reference pitch that resetPitchBase() returns to and that later retunes measure their
      // shift from.
      configuredPitch_[i] = static_cast<int16_t>(oscillators_[i]->basePitch);
    }
  }
}

// Builds a new object only when the slot holds another kind. One of the same kind is reused and
// may bring along state such as its glide.
template <class Osc>
Osc& SynthEngine::oscillatorIn(int slot) {
  if (!std::holds_alternative<Osc>(slots_[slot])) {
    slots_[slot].emplace<Osc>();
  }
  return std::get<Osc>(slots_[slot]);
}

void SynthEngine::configureFilter(const Preset& preset) {
  const FilterSettings& f = preset.filter;
  // Both flags are cleared first, so switching the filter off also ends the smoothing of an
  // earlier preset.
  postSmootherOn_ = false;
  voiceFilterOn_ = false;
  if (preset.filterMode == kFilterModeOff) {
    return;
  }
  voice_.filter.configure(filterParams(f));
  voice_.cutoffOffset = 0;
  voiceFilterOn_ = true;
  setCutoffModulation(f);
  if (preset.filterMode == kFilterModeSmoothed) {
    voice_.postSmoother2 = 0;
    postSmootherOn_ = true;
  }
}

void SynthEngine::setCutoffModulation(const FilterSettings& f) {
  cutoffEnvOn_ = false;
  cutoffLfoOn_ = false;
  if (f.envDepth != 0) {
    cutoffEnvDepth_ = f.envDepth;
    cutoffEnvOn_ = true;
  }
  if (f.lfoDepth != 0) {
    cutoffLfoDepth_ = f.lfoDepth;
    // The override takes effect only if the envelope has a depth. With envOverridesLfo set and
    // envDepth 0, the LFO still moves the cutoff.
    cutoffLfoOn_ = f.envOverridesLfo == 0 || f.envDepth == 0;
  }
}

// Slots 1 and 2 sit 4 units below and above their configured pitch. A note step is 100 units, so
// that is 4 hundredths of a step.
void SynthEngine::resetPitchBase() {
  voice_.pitchBase[0] = configuredPitch_[0];
  voice_.pitchBase[1] = wrap16(configuredPitch_[1] - 4);
  voice_.pitchBase[2] = wrap16(configuredPitch_[2] + 4);
}

// Puts the voice at the end of a pass with none left, so play() or a live note has to follow
// before anything sounds.
void SynthEngine::start(uint32_t length, bool halfRateOn) {
  halfRate_ = halfRateOn;
  passLength_ = length;
  stepLevel_ = 1.0;
  noteIndex_ = 0;
  voice_.cutoffBoost = 0;
  position_ = passLength_;
  // The same seed each time makes the random sources repeat from one configuration to the next. It
  // comes before the random LFO restarts below.
  random_.seed(kRandomSeed);
  if (!sequenceActive_) {
    rewindEnvelopes();
    resetPitchBase();
    tuneToPitchBase();
  } else {
    voice_.pitchCurve.rewind();
    noteEventsOn_ = true;
    if (!retriggerAmpEnv_) {
      voice_.envelopes[0].rewind();
    } else {
      // Envelopes that notes retrigger wait at their end until the first note rewinds them; the
      // remaining ones start at once.
      voice_.envelopes[0].holdEnd();
    }
    if (filterEnvelopeOn_) {
      if (!retriggerFilterEnv_) {
        voice_.envelopes[2].rewind();
      } else {
        voice_.envelopes[2].holdEnd();
      }
    }
    // The pitch envelope has no retrigger setting: with a sequence, each retriggering note rewinds
    // it, so it waits here in any case.
    if (pitchEnvelopeOn_) {
      voice_.envelopes[1].holdEnd();
    }
  }
  if (modulator_ == &voice_.waveLfo) {
    voice_.waveLfo.restart(false);
  } else if (modulator_ == &voice_.randomLfo) {
    voice_.randomLfo.restart(false);
  }
  passesLeft_ = 0;
  voice_.postSmoother1 = 0;
  tailPass_ = false;
}

}  // namespace kv
