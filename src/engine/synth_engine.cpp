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

void envelopeBreakpoints(const EnvelopeSettings& s, uint32_t (&ticks)[kBreakpoints],
                         uint16_t (&levels)[kBreakpoints]) {
  for (int k = 0; k < kBreakpoints; ++k) {
    ticks[k] = s.times[k] < 0 ? 0u : static_cast<uint32_t>(s.times[k]);
    const uint16_t v = static_cast<uint8_t>(s.levels[k]);
    // Level byte 1 is a near-silent point that still counts as nonzero.
    levels[k] = v == 1 ? uint16_t{1} : static_cast<uint16_t>(v * 256);
  }
}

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

int16_t linkDepthInForce(const GeneratorSettings (&g)[4], int slot) {
  return g[slot].off != 0 ? int16_t{0} : g[slot].linkDepth;
}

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
      gain[i] = 0;
    } else {
      const double share = static_cast<double>(static_cast<uint16_t>(g[i].mixLevel)) / sum;
      gain[i] = wrapU16(truncToInt(share * kMixHeadroom));
    }
  }
}

SynthEngine::SynthEngine(EffectsUnit& effectsUnit) : effects(effectsUnit) {
  modulator = &nullModulator;
  ampEnvelope = filterEnvelope = pitchEnvelope = &voice.envelopes[0];
  noteStart[kSteps] = -1;
}

DerivedSettings SynthEngine::configure(const Preset& preset, double tickLength) {
  samplesPerTick = tickLength;
  DerivedSettings derived;
  // Configured once: nothing set up below reads or changes the effects unit.
  effects.configure(preset.effects, samplesPerTick);
  effects.setOutputStage(preset.outputGain, preset.smoothing);
  keepPhase = preset.freeRunPhase != 0;
  configureEnvelopes(preset);
  configureModulator(preset);
  configureOscillators(preset, derived);
  configureFilter(preset);
  if (voiceFilterOn) {
    voice.filter.clearState();
  }
  derived.barCount = configureSequence(preset);
  start(passLengthFor(preset, samplesPerTick), preset.doubleLength != 0);
  planVoice();
  return derived;
}

uint32_t passLengthFor(const Preset& preset, double perTick) {
  uint32_t length;
  if (preset.sequenceOn != 0) {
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

void SynthEngine::configureEnvelopes(const Preset& preset) {
  buildEnvelope(voice.envelopes[0], preset.envelopes[0], samplesPerTick);
  ampEnvelope = &voice.envelopes[0];

  pitchEnvelopeOn = preset.envelopes[1].off == 0;
  if (pitchEnvelopeOn) {
    buildEnvelope(voice.envelopes[1], preset.envelopes[1], samplesPerTick);
    pitchEnvelope = &voice.envelopes[1];
  } else {
    pitchEnvelope = &voice.envelopes[0];
  }

  filterEnvelopeOn = preset.envelopes[2].off == 0;
  if (filterEnvelopeOn) {
    buildEnvelope(voice.envelopes[2], preset.envelopes[2], samplesPerTick);
    filterEnvelope = &voice.envelopes[2];
  } else {
    filterEnvelope = &voice.envelopes[0];
  }
}

void SynthEngine::configureModulator(const Preset& preset) {
  const GeneratorSettings& g = preset.generators[3];
  if (g.off != 0) {
    modulator = &nullModulator;
    return;
  }
  if (g.shape == 3) {
    voice.randomLfo.configure(random, samplesPerTick, static_cast<uint16_t>(g.tune), g.detune);
    modulator = &voice.randomLfo;
    return;
  }
  voice.waveLfo.configure(waveScratch, samplesPerTick, static_cast<uint16_t>(g.tune), 65535,
                          g.shape, static_cast<uint16_t>(g.width), g.addOctave, g.addUpper);
  modulator = &voice.waveLfo;
}

void SynthEngine::configureOscillators(const Preset& preset, DerivedSettings& derived) {
  const GeneratorSettings* g = preset.generators;
  const uint16_t keyPitch = notePitch(preset.key);

  uint16_t offset[kOscillatorSlots];
  int16_t* const linkDepth = derived.linkDepth;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    const bool follows = preset.sequenceOn != 0 && preset.followSequence[i] != 0;
    offset[i] = follows ? uint16_t{0} : keyPitch;
    slotOffset[i] = offset[i];
    voice.pitchBase[i] = g[i].tune;
    linkDepth[i] = linkDepthInForce(preset.generators, i);
    derived.firstHarmonic[i] = g[i].harmonicLevels[0];
  }

  uint16_t gain[kOscillatorSlots];
  mixGains(preset.generators, gain);

  for (int i = 0; i < kOscillatorSlots; ++i) {
    pitchLfoSource[i] = nullptr;
    pitchFmSource[i] = nullptr;
    pitchEnvSource[i] = nullptr;
    pitchLfoDepth[i] = pitchEnvDepth[i] = pitchFmDepth[i] = 0;
    oscillators[i] = nullptr;
    if (g[i].off != 0) {
      continue;
    }
    const bool linked = i > 0 && linkDepth[i - 1] != 0;
    const uint16_t pitch = wrapU16(offset[i] + g[i].tune);
    const GeneratorSettings& s = g[i];
    Generator* obj;
    if (s.shape == 4) {
      auto& osc = oscillatorIn<HarmonicOscillator>(i);
      derived.firstHarmonic[i] = osc.configure(waveScratch, pitch, gain[i], s.harmonicLevels,
                                               s.addOctave, s.addUpper, s.detune);
      osc.setGlide(static_cast<uint16_t>(s.glide));
      obj = &osc;
    } else if (s.shape == 3) {
      auto& osc = oscillatorIn<NoiseOscillator>(i);
      osc.configure(random, pitch, gain[i], 50, s.addOctave, s.addUpper, s.detune);
      obj = &osc;
    } else {
      auto& osc = oscillatorIn<WaveOscillator>(i);
      osc.configure(waveScratch, pitch, gain[i], s.shape, static_cast<uint16_t>(s.width),
                    s.addOctave, s.addUpper, s.detune);
      osc.setGlide(static_cast<uint16_t>(s.glide));
      obj = &osc;
    }
    if (s.lfoDepth != 0) {
      pitchLfoSource[i] = modulator;
      pitchLfoDepth[i] = wrap16(static_cast<int32_t>(s.lfoDepth) * kDepthScale);
    }
    if (s.envDepth != 0) {
      pitchEnvSource[i] = pitchEnvelope;
      pitchEnvDepth[i] = wrap16(static_cast<int32_t>(s.envDepth) * kDepthScale);
    }
    if (linked) {
      pitchFmSource[i - 1] = obj;
      pitchFmDepth[i - 1] = wrap16(static_cast<int32_t>(linkDepth[i - 1]) * kDepthScale);
    }
    visitOscillator(slots[i], [](auto& osc) { osc.restart(false); });
    oscillators[i] = obj;
  }

  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] != nullptr) {
      configuredPitch[i] = static_cast<int16_t>(oscillators[i]->basePitch);
    }
  }
}

template <class Osc>
Osc& SynthEngine::oscillatorIn(int slot) {
  if (!std::holds_alternative<Osc>(slots[slot])) {
    slots[slot].emplace<Osc>();
  }
  return std::get<Osc>(slots[slot]);
}

void SynthEngine::configureFilter(const Preset& preset) {
  const FilterSettings& f = preset.filter;
  postSmootherOn = false;
  voiceFilterOn = false;
  if (preset.filterMode == kFilterModeOff) {
    return;
  }
  voice.filter.configure(filterParams(f));
  voice.cutoffOffset = 0;
  voiceFilterOn = true;
  setCutoffModulation(f);
  if (preset.filterMode == kFilterModeSmoothed) {
    voice.postSmoother2 = 0;
    postSmootherOn = true;
  }
}

void SynthEngine::setCutoffModulation(const FilterSettings& f) {
  cutoffEnvOn = false;
  cutoffLfoOn = false;
  if (f.envDepth != 0) {
    cutoffEnvDepth = f.envDepth;
    cutoffEnvOn = true;
  }
  if (f.lfoDepth != 0) {
    cutoffLfoDepth = f.lfoDepth;
    cutoffLfoOn = f.envOverridesLfo == 0 || f.envDepth == 0;
  }
}

void SynthEngine::resetPitchBase() {
  voice.pitchBase[0] = configuredPitch[0];
  voice.pitchBase[1] = wrap16(configuredPitch[1] - 4);
  voice.pitchBase[2] = wrap16(configuredPitch[2] + 4);
}

void SynthEngine::start(uint32_t length, bool halfRateOn) {
  halfRate = halfRateOn;
  passLength = length;
  stepLevel = 1.0;
  noteIndex = 0;
  voice.cutoffBoost = 0;
  position = passLength;
  random.seed(kRandomSeed);
  if (!sequenceActive) {
    rewindEnvelopes();
    resetPitchBase();
    tuneToPitchBase();
  } else {
    voice.pitchCurve.rewind();
    noteEventsOn = true;
    if (!retriggerAmpEnv) {
      voice.envelopes[0].rewind();
    } else {
      voice.envelopes[0].holdEnd();
    }
    if (filterEnvelopeOn) {
      if (!retriggerFilterEnv) {
        voice.envelopes[2].rewind();
      } else {
        voice.envelopes[2].holdEnd();
      }
    }
    if (pitchEnvelopeOn) {
      voice.envelopes[1].holdEnd();
    }
  }
  if (modulator == &voice.waveLfo) {
    voice.waveLfo.restart(false);
  } else if (modulator == &voice.randomLfo) {
    voice.randomLfo.restart(false);
  }
  passesLeft = 0;
  voice.postSmoother1 = 0;
  tailPass = false;
}

}  // namespace kv
