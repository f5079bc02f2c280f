// The stored fields of a preset, each listed once with its name. The file
// reader, the file-image writer and every text form walk these lists.
//
// A visitor is called as f(name, field) for every stored field, with the
// field by reference: int16_t, uint16_t, an array of int16_t, bytes
// (uint8_t[N]) or text (char[N]), or a stored sub-record (or an array of
// them), into which the visitor descends with layout::fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/intmath.h"
#include "preset/preset.h"

namespace kv::layout {

template <typename T>
constexpr bool isSubRecord =
    std::is_same_v<T, GeneratorSettings> || std::is_same_v<T, EnvelopeSettings> ||
    std::is_same_v<T, FilterSettings> || std::is_same_v<T, EffectSettings>;

// A stored sub-record or an array of them, const or not.
template <typename T>
concept SubRecord = isSubRecord<std::remove_cv_t<std::remove_all_extents_t<T>>>;

template <typename T, typename R>
concept RecordOf = std::is_same_v<std::remove_const_t<T>, R>;

void fields(RecordOf<GeneratorSettings> auto& g, auto& f) {
  f("lfoDepth", g.lfoDepth);
  f("width", g.width);
  f("tune", g.tune);
  f("mixLevel", g.mixLevel);
  f("envDepth", g.envDepth);
  f("off", g.off);
  f("addOctave", g.addOctave);
  f("addUpper", g.addUpper);
  f("detune", g.detune);
  f("shape", g.shape);
  f("waveName", g.waveName);
  f("linkDepth", g.linkDepth);
  f("harmonicLevels", g.harmonicLevels);
  f("glide", g.glide);
  f("genSpare", g.genSpare);
}

void fields(RecordOf<EnvelopeSettings> auto& e, auto& f) {
  f("times", e.times);
  f("levels", e.levels);
  f("off", e.off);
  f("envSpare", e.envSpare);
}

void fields(RecordOf<FilterSettings> auto& s, auto& f) {
  f("cutoff", s.cutoff);
  f("envDepth", s.envDepth);
  f("lfoDepth", s.lfoDepth);
  f("resonance", s.resonance);
  f("lowLevel", s.lowLevel);
  f("bandLevel", s.bandLevel);
  f("highLevel", s.highLevel);
  f("drive", s.drive);
  f("twoStage", s.twoStage);
  f("saturate", s.saturate);
  f("filtSpare0", s.filtSpare0);
  f("slew", s.slew);
  f("envOverridesLfo", s.envOverridesLfo);
  f("outputLevel", s.outputLevel);
  f("fixedSecondDamping", s.fixedSecondDamping);
  f("filtSpare", s.filtSpare);
}

void fields(RecordOf<EffectSettings> auto& s, auto& f) {
  f("fxMix", s.fxMix);
  f("fxLegacyBalance", s.fxLegacyBalance);
  f("fxDelay", s.fxDelay);
  f("fxFeedback", s.fxFeedback);
  f("fxDepth", s.fxDepth);
  f("fxSweepRange", s.fxSweepRange);
  f("fxPeriod", s.fxPeriod);
  f("fxSpread", s.fxSpread);
  f("fxFilterMix", s.fxFilterMix);
  f("fxResonance", s.fxResonance);
  f("fxFrequency", s.fxFrequency);
  f("fxPanSweep", s.fxPanSweep);
  f("fxEchoPan", s.fxEchoPan);
  f("fxInvert", s.fxInvert);
  f("fxBypass", s.fxBypass);
  f("fxNotch", s.fxNotch);
  f("fxFilterType", s.fxFilterType);
  f("fxSpare", s.fxSpare);
}

template <SubRecord R, size_t N>
void fields(R (&records)[N], auto& f) {
  for (R& r : records) {
    fields(r, f);
  }
}

// Everything after the header, in file order. The record declares the same
// fields in another order (the text forms follow the record's). sequenceOn
// is derived, not stored, and so not listed.
void body(RecordOf<Preset> auto& p, auto& f) {
  f("generators", p.generators);
  f("envelopes", p.envelopes);
  f("filter", p.filter);
  f("effects", p.effects);
  f("sequenceOff", p.sequenceOff);
  f("notes", p.notes);
  f("slide", p.slide);
  f("accent", p.accent);
  f("accentLevel", p.accentLevel);
  f("accentCutoff", p.accentCutoff);
  f("followSequence", p.followSequence);
  f("retriggerFilterEnv", p.retriggerFilterEnv);
  f("retriggerAmpEnv", p.retriggerAmpEnv);
  f("stepSpare", p.stepSpare);
  f("key", p.key);
  f("filterMode", p.filterMode);
  f("spareWord", p.spareWord);
  f("doubleLength", p.doubleLength);
  f("smoothing", p.smoothing);
  f("outputGain", p.outputGain);
  f("tempo", p.tempo);
  f("freeRunPhase", p.freeRunPhase);
  f("repeatCount", p.repeatCount);
  f("tailTicks", p.tailTicks);
  f("renderOptions", p.renderOptions);
  f("extraBytesA", p.extraBytesA);
  f("extraBytesB", p.extraBytesB);
  f("extraWord", p.extraWord);
  f("extraLevels", p.extraLevels);
  f("extraBlock", p.extraBlock);
  f("comment", p.comment);
}

constexpr int kHeaderBytes = 9;
constexpr int kBodyBytes = 6242;    // without the comment block
constexpr int kCommentBytes = 512;  // present from revision 1 on

constexpr size_t storedBodySize(int16_t revision) {
  return kBodyBytes + (revision > 0 ? kCommentBytes : 0);
}

// Unpacks stored fields, little-endian. A field that does not fit in what is
// left of the buffer keeps its value.
struct Decoder {
  const uint8_t* at;
  const uint8_t* end;

  int16_t word() {
    const auto v = static_cast<uint16_t>(at[0] | (at[1] << 8));
    at += 2;
    return wrap16(v);
  }
  bool fits(size_t n) const { return static_cast<size_t>(end - at) >= n; }

  void operator()(const char*, int16_t& v) {
    if (fits(2)) {
      v = word();
    }
  }
  void operator()(const char*, uint16_t& v) {
    if (fits(2)) {
      v = wrapU16(word());
    }
  }
  template <size_t N>
  void operator()(const char* name, int16_t (&a)[N]) {
    for (int16_t& v : a) {
      (*this)(name, v);
    }
  }
  template <typename Byte, size_t N>
  requires(sizeof(Byte) == 1) void operator()(const char*, Byte (&a)[N]) {
    if (fits(N)) {
      std::memcpy(a, at, N);
      at += N;
    }
  }
  template <SubRecord R>
  void operator()(const char*, R& r) {
    fields(r, *this);
  }
};

// Packs stored fields, little-endian.
struct Encoder {
  std::vector<uint8_t>& out;

  void word(uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  void operator()(const char*, int16_t v) { word(wrapU16(v)); }
  void operator()(const char*, uint16_t v) { word(v); }
  template <size_t N>
  void operator()(const char*, const int16_t (&a)[N]) {
    for (int16_t v : a) {
      word(wrapU16(v));
    }
  }
  template <typename Byte, size_t N>
  requires(sizeof(Byte) == 1) void operator()(const char*, const Byte (&a)[N]) {
    for (Byte b : a) {
      out.push_back(static_cast<uint8_t>(b));
    }
  }
  template <SubRecord R>
  void operator()(const char*, const R& r) {
    fields(r, *this);
  }
};

}  // namespace kv::layout
