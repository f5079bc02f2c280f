// The stored fields of each block of a preset file, in file order. One list
// serves both the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/intmath.h"
#include "preset/preset.h"

namespace kv::layout {

// Unpacks stored fields, little-endian, from a buffer the caller has checked
// is long enough.
struct Decoder {
  const uint8_t* at;

  uint16_t word() {
    const uint16_t v = static_cast<uint16_t>(at[0] | (at[1] << 8));
    at += 2;
    return v;
  }
  void operator()(int16_t& v) { v = wrap16(word()); }
  void operator()(uint16_t& v) { v = word(); }
  template <size_t N>
  void operator()(int16_t (&a)[N]) {
    for (int16_t& v : a) {
      v = wrap16(word());
    }
  }
  template <typename Byte, size_t N>
  void operator()(Byte (&a)[N]) {
    static_assert(sizeof(Byte) == 1);
    std::memcpy(a, at, N);
    at += N;
  }
};

template <typename F>
void generator(auto& g, F& f) {
  f(g.lfoDepth);
  f(g.width);
  f(g.tune);
  f(g.mixLevel);
  f(g.envDepth);
  f(g.off);
  f(g.addOctave);
  f(g.addUpper);
  f(g.detune);
  f(g.shape);
  f(g.waveName);
  f(g.linkDepth);
  f(g.harmonicLevels);
  f(g.glide);
  f(g.genSpare);
}

template <typename F>
void envelope(auto& e, F& f) {
  f(e.times);
  f(e.levels);
  f(e.off);
  f(e.envSpare);
}

template <typename F>
void filter(auto& s, F& f) {
  f(s.cutoff);
  f(s.envDepth);
  f(s.lfoDepth);
  f(s.resonance);
  f(s.lowLevel);
  f(s.bandLevel);
  f(s.highLevel);
  f(s.drive);
  f(s.twoStage);
  f(s.saturate);
  f(s.filtSpare0);
  f(s.slew);
  f(s.envOverridesLfo);
  f(s.outputLevel);
  f(s.fixedSecondDamping);
  f(s.filtSpare);
}

template <typename F>
void effects(auto& s, F& f) {
  f(s.fxMix);
  f(s.fxLegacyBalance);
  f(s.fxDelay);
  f(s.fxFeedback);
  f(s.fxDepth);
  f(s.fxSweepRange);
  f(s.fxPeriod);
  f(s.fxSpread);
  f(s.fxFilterMix);
  f(s.fxResonance);
  f(s.fxFrequency);
  f(s.fxPanSweep);
  f(s.fxEchoPan);
  f(s.fxInvert);
  f(s.fxBypass);
  f(s.fxNotch);
  f(s.fxFilterType);
  f(s.fxSpare);
}

// The body blocks in file order, each read (or written) in one piece.
struct Generators {
  static void fields(auto& p, auto& f) {
    for (auto& g : p.generators) {
      generator(g, f);
    }
  }
};

struct Envelopes {
  static void fields(auto& p, auto& f) {
    for (auto& e : p.envelopes) {
      envelope(e, f);
    }
  }
};

struct FilterBlock {
  static void fields(auto& p, auto& f) { filter(p.filter, f); }
};

struct EffectsBlock {
  static void fields(auto& p, auto& f) { effects(p.effects, f); }
};

struct SequenceBlock {
  static void fields(auto& p, auto& f) {
    f(p.sequenceOff);
    f(p.notes);
    f(p.slide);
    f(p.accent);
    f(p.accentLevel);
    f(p.accentCutoff);
    f(p.followSequence);
    f(p.retriggerFilterEnv);
    f(p.retriggerAmpEnv);
    f(p.stepSpare);
  }
};

struct SettingsToTempo {
  static void fields(auto& p, auto& f) {
    f(p.key);
    f(p.filterMode);
    f(p.spareWord);
    f(p.doubleLength);
    f(p.smoothing);
    f(p.outputGain);
    f(p.tempo);
  }
};

struct SettingsToExtraLevels {
  static void fields(auto& p, auto& f) {
    f(p.freeRunPhase);
    f(p.repeatCount);
    f(p.tailTicks);
    f(p.renderOptions);
    f(p.extraBytesA);
    f(p.extraBytesB);
    f(p.extraWord);
    f(p.extraLevels);
  }
};

struct ExtraBlock {
  static void fields(auto& p, auto& f) { f(p.extraBlock); }
};

struct CommentBlock {
  static void fields(auto& p, auto& f) { f(p.comment); }
};

constexpr int kHeaderBytes = 9;
constexpr int kBodyBytes = 6242;    // without the comment block
constexpr int kCommentBytes = 512;  // present from revision 1 on

}  // namespace kv::layout
