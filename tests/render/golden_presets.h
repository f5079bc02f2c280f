// The example presets of the tests and benchmarks, and the golden renders:
// each case is one preset rendered through the C API with one request, as
// the first render of a fresh process, and the SHA-256 of that render.
//
// The hash covers the frame buffer as little-endian bytes, followed by the
// request's outputs flags, sampleCount, key, tempo and sequenceBars, each a
// little-endian 32-bit integer.
//
// To regenerate after an intended change of output: run
//   build/<dir>/tests/render/test_render --print-golden
// copy each printed hash into its case in kGoldenCases below, and say in the
// commit what changed and why.
#pragma once

#include <cstdint>

#include "preset/preset.h"

namespace kv::golden {

// One ramp oscillator playing a single note under the default envelope; no
// voice filter, effects bypassed, output gain 1.0.
inline Preset plainNote() {
  Preset p;
  p.tempo = 120;
  p.key = 24;
  p.sequenceOff = 1;
  p.sequenceOn = 0;
  for (int16_t& n : p.notes) {
    n = -1;
  }
  p.filterMode = 8787;
  p.effects.fxBypass = 1;
  p.outputGain = 100;
  return p;
}

// plainNote playing a full eight-bar step sequence with rests.
inline Preset plainSequence() {
  Preset p = plainNote();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  for (int s = 0; s < 128; ++s) {
    p.notes[s] = (s % 7 == 6) ? int16_t{-1} : static_cast<int16_t>(24 + (s * 5) % 12);
  }
  p.notes[127] = 36;
  p.followSequence[0] = 1;
  p.retriggerAmpEnv = 1;
  p.envelopes[0].times[1] = 30;
  p.envelopes[0].levels[1] = 200;
  p.envelopes[0].times[2] = 80;
  p.envelopes[0].levels[2] = 0;
  return p;
}

// Two bars with ties, glides and accents through a resonant filter with its
// own envelope and the post smoother; a modulating second oscillator, glide,
// a pitch LFO, two passes and a release pass.
inline Preset slideSequence() {
  Preset p = plainNote();
  p.tempo = 132;
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  const int16_t notes[32] = {24, -1, 24, 36, -1, 31, 29, -1, 27, 27, -1, 34, 24, -1, 22, 39,
                             24, 26, -1, 31, 31, -1, 36, 34, -1, 29, 27, -1, 24, -1, 31, 43};
  for (int s = 0; s < 32; ++s) {
    p.notes[s] = notes[s];
  }
  p.slide[3] = 2;
  p.slide[5] = 1;
  p.slide[9] = 2;
  p.slide[15] = 1;
  p.slide[22] = 2;
  p.slide[31] = 2;  // the last note glides into the first
  p.accent[0] = 1;
  p.accent[8] = 1;
  p.accent[15] = 1;
  p.accent[23] = 1;
  p.accentLevel = 32;
  p.accentCutoff = 61;
  p.followSequence[0] = 1;
  p.followSequence[1] = 1;
  p.retriggerAmpEnv = 1;
  p.retriggerFilterEnv = 1;

  p.generators[0].glide = 2;
  p.generators[0].lfoDepth = 2;
  p.generators[0].linkDepth = 3;
  p.generators[1].off = 0;
  p.generators[1].shape = 0;
  p.generators[1].width = 30;
  p.generators[1].tune = 1200;
  p.generators[1].detune = 1;
  p.generators[3].tune = 300;

  p.envelopes[0].times[1] = 60;
  p.envelopes[0].levels[1] = 180;
  p.envelopes[0].times[2] = 120;
  p.envelopes[0].levels[2] = 0;
  p.envelopes[2].off = 0;
  p.envelopes[2].times[1] = 50;
  p.envelopes[2].levels[1] = 120;
  p.envelopes[2].times[2] = 300;
  p.envelopes[2].levels[2] = 0;

  p.filterMode = 8789;
  p.filter.cutoff = 40;
  p.filter.resonance = 180;
  p.filter.envDepth = 100;
  p.filter.outputLevel = 100;

  p.repeatCount = 2;
  p.tailTicks = 200;
  p.renderOptions = kRenderReleasePass;
  p.effects.fxBypass = 1;
  p.smoothing = 20;
  return p;
}

// Every output effect at once: echo with feedback, chorus, a resonator
// sweep, wet/dry auto-pan, output smoothing, normalising and fades.
inline Preset allEffects() {
  Preset p = plainNote();
  p.tempo = 125;
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  const int16_t notes[16] = {28, -1, 31, -1, 35, 33, -1, 28, 26, -1, 38, -1, 31, 28, -1, 24};
  for (int s = 0; s < 16; ++s) {
    p.notes[s] = notes[s];
  }
  p.accent[4] = 1;
  p.accentLevel = 20;
  p.followSequence[0] = 1;
  p.followSequence[2] = 1;
  p.retriggerAmpEnv = 1;
  p.generators[2].off = 0;
  p.generators[2].shape = 0;
  p.generators[2].width = 40;
  p.generators[2].tune = -1195;
  p.generators[2].mixLevel = 120;
  p.envelopes[0].times[1] = 40;
  p.envelopes[0].levels[1] = 160;
  p.envelopes[0].times[2] = 150;
  p.envelopes[0].levels[2] = 0;

  p.filterMode = 8788;
  p.filter.cutoff = 90;
  p.filter.envDepth = 0;
  p.filter.lfoDepth = 30;
  p.filter.resonance = 120;
  p.filter.outputLevel = 90;

  EffectSettings& e = p.effects;
  e.fxBypass = 0;
  e.fxMix = 45;
  e.fxDelay = 90;
  e.fxFeedback = 40;
  e.fxDepth = 60;
  e.fxSweepRange = 60;
  e.fxPeriod = 400;
  e.fxSpread = 70;
  e.fxFilterMix = 80;
  e.fxResonance = 60;
  e.fxFrequency = 20;
  e.fxPanSweep = 1;
  e.fxFilterType = 1;
  p.smoothing = 30;
  p.outputGain = 60;

  p.repeatCount = 2;
  p.tailTicks = 800;
  p.renderOptions = kRenderAddDelay | kRenderNormalise | kRenderFades;
  return p;
}

// The other sources and paths: smooth noise, a harmonic oscillator with its
// octave, a sine-triangle blend with the third harmonic, the random LFO on
// the cutoff, a driven two-stage filter with sine folding, half rate, and
// the state-variable effects filter sweeping in notch mode with echo-pan and
// inversion.
inline Preset textures() {
  Preset p = plainNote();
  p.key = 30;
  p.doubleLength = 1;
  p.freeRunPhase = 1;
  p.generators[0].shape = 3;
  p.generators[0].mixLevel = 60;
  p.generators[1].off = 0;
  p.generators[1].shape = 4;
  p.generators[1].addOctave = 1;
  const int16_t harmonics[16] = {100, 50, 0, 25, 0, 12, 0, 6, 0, 0, 0, 3, 0, 0, 0, 1};
  for (int h = 0; h < 16; ++h) {
    p.generators[1].harmonicLevels[h] = harmonics[h];
  }
  p.generators[1].glide = 1;
  p.generators[1].envDepth = 5;
  p.generators[2].off = 0;
  p.generators[2].shape = 2;
  p.generators[2].width = 70;
  p.generators[2].addUpper = 1;
  p.generators[2].tune = 7;
  p.generators[3].shape = 3;
  p.generators[3].tune = 60;
  p.generators[3].detune = 1;
  p.envelopes[0].times[1] = 30;
  p.envelopes[0].levels[1] = 230;
  p.envelopes[0].times[2] = 500;
  p.envelopes[0].levels[2] = 90;
  p.envelopes[0].times[3] = 300;
  p.envelopes[0].levels[3] = 0;
  p.envelopes[1].off = 0;
  p.envelopes[1].times[1] = 200;
  p.envelopes[1].levels[1] = 0;

  p.filterMode = 8788;
  p.filter.cutoff = 120;
  p.filter.envDepth = 0;
  p.filter.lfoDepth = 40;
  p.filter.twoStage = 1;
  p.filter.saturate = 1;
  p.filter.drive = 100;
  p.filter.fixedSecondDamping = 1;
  p.filter.lowLevel = 180;
  p.filter.bandLevel = 200;
  p.filter.highLevel = 50;
  p.filter.resonance = 100;
  p.filter.outputLevel = 80;

  EffectSettings& e = p.effects;
  e.fxBypass = 0;
  e.fxMix = 55;
  e.fxDelay = 120;
  e.fxFeedback = 25;
  e.fxSweepRange = 80;
  e.fxPeriod = 250;
  e.fxSpread = 50;
  e.fxFilterMix = 70;
  e.fxResonance = 50;
  e.fxFrequency = 40;
  e.fxEchoPan = 1;
  e.fxInvert = 1;
  e.fxNotch = 1;
  e.fxFilterType = 0;
  p.outputGain = 120;

  p.repeatCount = 2;
  p.tailTicks = 300;
  return p;
}

struct GoldenCase {
  const char* name;
  Preset (*build)();
  int32_t key;  // request inputs
  int32_t tempo;
  int32_t sequenceBars;
  const char* sha256;  // of the render, see the top of this file
};

inline const GoldenCase kGoldenCases[] = {
    {"plain_note", plainNote, -1, -1, 1,
     "779d8d7224e79845669a3b7dd9841144ef55294c7d8e903b51173f58a2ea5aef"},
    {"plain_sequence", plainSequence, -1, -1, 1,
     "13d8fa869f89b86b5e8919bb0f70bb106240249ecae638ec88d75c31a09ef7a8"},
    {"slide_sequence", slideSequence, 19, 150, 1,
     "269305ed7de574911e95c0ac232f20f8b449e180bb9ba3b7861c38c17207ee8c"},
    {"slide_sequence_single_note", slideSequence, -1, -1, 0,
     "4d602aa6b4892f327968eb9694b059a07e20b1338de17a57a16a89995fd881be"},
    {"all_effects", allEffects, -1, -1, 1,
     "ad898805ce630f90621c4e6b2636bba4538fb30881cdc20a7fa8a38b6b1ae6da"},
    {"textures", textures, 40, 90, 1,
     "d0f9960f371fc5b2a77e25da3e0a0d1bf0b8ef57101ad4ae7b76013c0ef81eeb"},
};

}  // namespace kv::golden
