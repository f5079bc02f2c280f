// The voice's run as its plan gives it: a row of stages in signal order, and
// the slot kernels the oscillator stage calls, each a plain loop over the run.
// Compiled once for each CPU path (src/CMakeLists.txt) into namespace
// kv::KV2WAV_PATH.
#include "engine/voice_kernels.h"

#include <cstring>

#include "base/intmath.h"
#include "dsp/soft_clip.h"
#include "engine/voice.h"
#include "platform/cpu_path.h"
#include "sources/harmonic_oscillator.h"
#include "sources/noise_oscillator.h"
#include "sources/wave_oscillator.h"

namespace kv::KV2WAV_PATH {

namespace {

// The curves of one run, one entry per computed sample.
struct RunLevels {
  uint16_t curve[kRunLength];  // sequence pitch; filled while note events are on
  uint16_t amp[kRunLength];
  uint16_t pitch[kRunLength];   // filled while the pitch envelope is on
  uint16_t filter[kRunLength];  // filled while the filter envelope is on

  const uint16_t* of(Curve c) const {
    return c == Curve::pitch ? pitch : (c == Curve::filter ? filter : amp);
  }
};

// What one slot's kernel reads and writes in a run.
struct SlotRun {
  int16_t* voice;       // a lone slot's amplified samples
  int32_t* mix;         // the heard slots' sum; only its low 16 bits count
  int16_t* fmBus;       // the next slot's output before each sample, while it modulates
  const uint16_t* amp;  // the amplitude curve
  const uint16_t* curve;
  const int16_t* lfo;
  const uint16_t* env;  // the pitch envelope's curve, while it moves the pitch
  uint32_t n;
  int32_t lfoDepth;
  int32_t envDepth;
  int32_t fmDepth;
  int16_t base;  // pitchBase of the slot: a note event, its only writer, comes before a run
  bool lfoOn;
  bool follows;       // for the first sample
  bool followsLater;  // for the others: in a held run the sequence pitch cannot move after it
};

// The amplitude stage of one sample.
inline int16_t amplify(int32_t s, uint16_t level) {
  return static_cast<int16_t>(scaleU16(s, level));
}

template <class Osc>
[[gnu::always_inline]] inline int16_t nextOutput(Osc& osc, uint16_t level) {
  return static_cast<int16_t>(scaleU16(osc.Osc::nextSample(), level));
}

// A new sequence pitch for sample k retunes the slot.
template <class Osc>
[[gnu::always_inline]] inline void follow(Osc& osc, const SlotRun& r, uint32_t k) {
  const uint16_t pitch = wrapU16(r.base + r.curve[k]);
  if (pitch != osc.basePitch) {
    osc.basePitch = pitch;
    osc.Osc::setPitch(0);
  }
}

// What moves a slot's pitch through a run, fixed for a kernel: the
// modulator, an envelope, the sequence after the first sample; kAnySource
// leaves them to the run.
constexpr int kLfoSource = 1;
constexpr int kEnvSource = 2;
constexpr int kFollowsLater = 4;
constexpr int kSourceSets = 8;
constexpr int kAnySource = 8;

// The slot's pitch for sample k: the sequence pitch, then the modulation
// offset. fm is the next slot's output before the sample.
template <bool kFm, int kSources = kAnySource, class Osc>
[[gnu::always_inline]] inline void modulatePitch(Osc& osc, const SlotRun& r, bool follows,
                                                 uint32_t k, int16_t fm) {
  constexpr bool kAny = (kSources & kAnySource) != 0;
  if (follows) {
    follow(osc, r, k);
  }
  uint32_t acc = 0;  // wraps; the pitch offset is its high half
  if (kAny ? r.lfoOn : (kSources & kLfoSource) != 0) {
    acc += static_cast<uint32_t>(r.lfoDepth * static_cast<uint16_t>(r.lfo[k]));
  }
  if (kAny ? r.env != nullptr : (kSources & kEnvSource) != 0) {
    acc += static_cast<uint32_t>(r.envDepth * r.env[k]);
  }
  if constexpr (kFm) {
    acc += static_cast<uint32_t>(r.fmDepth * static_cast<uint16_t>(fm + 32768));
  }
  osc.Osc::setPitch(static_cast<uint16_t>(acc >> 16));
}

// Where a kernel puts each sample s, given the slot's output before it: into
// the mix, through the amplitude stage, or onto the bus the slot before reads.
struct IntoMix {
  int32_t* sum;
  explicit IntoMix(const SlotRun& r) : sum(r.mix) {}
  void put(uint32_t k, int16_t, int16_t s) const { sum[k] += s; }
};
struct Amplified {
  int16_t* voice;
  const uint16_t* amp;
  explicit Amplified(const SlotRun& r) : voice(r.voice), amp(r.amp) {}
  void put(uint32_t k, int16_t, int16_t s) const { voice[k] = amplify(s, amp[k]); }
};
struct OntoFmBus {
  int16_t* bus;
  explicit OntoFmBus(const SlotRun& r) : bus(r.fmBus) {}
  void put(uint32_t k, int16_t before, int16_t) const { bus[k] = before; }
};

// Kernels that take the slot as its base, so that one table holds them.
using SlotKernel = void (*)(Generator& slot, const SlotRun& run);

// A repeat of setPitch with the same base pitch and offset changes nothing,
// so after the first sample only a new sequence pitch retunes.
template <class Osc, class Out>
KV2WAV_KERNEL void steadyTone(Generator& slot, const SlotRun& run) {
  auto& osc = static_cast<Osc&>(slot);
  const SlotRun r = run;  // a copy that no store in the loop can alias
  const Out out(r);
  const uint16_t level = osc.level;
  int16_t s = osc.output;
  if (r.follows) {
    follow(osc, r, 0);
  }
  osc.Osc::setPitch(0);
  int16_t before = s;
  s = nextOutput(osc, level);
  out.put(0, before, s);
  if (r.followsLater) {
    for (uint32_t k = 1; k < r.n; ++k) {
      follow(osc, r, k);
      before = s;
      s = nextOutput(osc, level);
      out.put(k, before, s);
    }
  } else {
    for (uint32_t k = 1; k < r.n; ++k) {
      before = s;
      s = nextOutput(osc, level);
      out.put(k, before, s);
    }
  }
  osc.output = s;
}

// One sample of a slot whose pitch moves every sample; s is its output before
// the sample.
template <bool kFm, int kSources, class Osc, class Out>
[[gnu::always_inline]] inline int16_t modulatedSample(Osc& osc, const SlotRun& r, const Out& out,
                                                      uint16_t level, bool follows, uint32_t k,
                                                      int16_t s) {
  modulatePitch<kFm, kSources>(osc, r, follows, k, kFm ? r.fmBus[k] : int16_t{0});
  const int16_t next = nextOutput(osc, level);
  out.put(k, s, next);
  return next;
}

// The modulator, an envelope or a glide retunes the slot every sample; with
// kFm the next slot's output modulates the frequency too, on top of the sweep.
template <bool kFm, int kSources, class Osc, class Out>
[[gnu::always_inline]] inline void moveTone(Generator& slot, const SlotRun& run) {
  auto& osc = static_cast<Osc&>(slot);
  const SlotRun r = run;  // a copy that no store in the loop can alias
  const Out out(r);
  const uint16_t level = osc.level;
  const bool later =
      (kSources & kAnySource) != 0 ? r.followsLater : (kSources & kFollowsLater) != 0;
  int16_t s = modulatedSample<kFm, kSources>(osc, r, out, level, r.follows, 0, osc.output);
  for (uint32_t k = 1; k < r.n; ++k) {
    s = modulatedSample<kFm, kSources>(osc, r, out, level, later, k, s);
  }
  osc.output = s;
}

template <class Osc, class Out, int kSources>
KV2WAV_KERNEL void sweptTone(Generator& slot, const SlotRun& run) {
  moveTone<false, kSources, Osc, Out>(slot, run);
}

template <class Osc, class Out, int kSources>
KV2WAV_KERNEL void fmTone(Generator& slot, const SlotRun& run) {
  moveTone<true, kSources, Osc, Out>(slot, run);
}

// In SlotMode order, for one set of sources.
template <class Osc, int kSources>
constexpr SlotKernel kModeKernels[kSlotModes] = {
    steadyTone<Osc, IntoMix>,
    steadyTone<Osc, Amplified>,
    steadyTone<Osc, OntoFmBus>,
    sweptTone<Osc, IntoMix, kSources>,
    sweptTone<Osc, Amplified, kSources>,
    sweptTone<Osc, OntoFmBus, kSources>,
    fmTone<Osc, IntoMix, kSources>,
    fmTone<Osc, OntoFmBus, kSources>,
};

// By set of sources.
template <class Osc>
constexpr const SlotKernel* kKernelsOf[kSourceSets] = {
    kModeKernels<Osc, 0>, kModeKernels<Osc, 1>, kModeKernels<Osc, 2>, kModeKernels<Osc, 3>,
    kModeKernels<Osc, 4>, kModeKernels<Osc, 5>, kModeKernels<Osc, 6>, kModeKernels<Osc, 7>,
};

// A noise slot seldom sweeps: its kernels read the sources from the run.
constexpr const SlotKernel* kNoiseKernels[kSourceSets] = {
    kModeKernels<NoiseOscillator, kAnySource>, kModeKernels<NoiseOscillator, kAnySource>,
    kModeKernels<NoiseOscillator, kAnySource>, kModeKernels<NoiseOscillator, kAnySource>,
    kModeKernels<NoiseOscillator, kAnySource>, kModeKernels<NoiseOscillator, kAnySource>,
    kModeKernels<NoiseOscillator, kAnySource>, kModeKernels<NoiseOscillator, kAnySource>,
};

// In OscillatorKind order.
constexpr const SlotKernel* const* kSlotKernels[3] = {kKernelsOf<WaveOscillator>, kNoiseKernels,
                                                      kKernelsOf<HarmonicOscillator>};

template <class F>
[[gnu::always_inline]] inline void withKind(OscillatorKind kind, Generator& slot, F&& f) {
  if (kind == OscillatorKind::wave) {
    f(static_cast<WaveOscillator&>(slot));
  } else if (kind == OscillatorKind::noise) {
    f(static_cast<NoiseOscillator&>(slot));
  } else {
    f(static_cast<HarmonicOscillator&>(slot));
  }
}

SlotRun slotRun(const Voice& v, const SlotPlan& s, const RunLevels& levels, const int16_t* lfo,
                uint32_t n, bool curveHeld) {
  return {.voice = nullptr,
          .mix = nullptr,
          .fmBus = nullptr,
          .amp = levels.amp,
          .curve = levels.curve,
          .lfo = lfo,
          .env = s.env ? levels.of(s.envCurve) : nullptr,
          .n = n,
          .lfoDepth = s.lfoDepth,
          .envDepth = s.envDepth,
          .fmDepth = s.fmDepth,
          .base = v.pitchBase[s.slot],
          .lfoOn = s.lfo,
          .follows = s.follows,
          .followsLater = s.follows && !curveHeld};
}

// The stages of a run, in signal order.

void advanceCurves(Voice& v, RunLevels& levels, uint32_t n) {
  const VoicePlan& plan = v.plan;
  if (plan.curve) {
    v.pitchCurve.advance(levels.curve, n);
  }
  v.envelopes[0].advance(levels.amp, n);
  if (plan.pitchEnvelope) {
    v.envelopes[1].advance(levels.pitch, n);
  }
  if (plan.filterEnvelope) {
    v.envelopes[2].advance(levels.filter, n);
  }
}

void runModulator(Voice& v, int16_t* lfo, uint32_t n) {
  switch (v.plan.modulator) {
    case ModulatorRun::wave:
      for (uint32_t k = 0; k < n; ++k) {
        lfo[k] = nextOutput(v.waveLfo, v.waveLfo.level);
      }
      v.waveLfo.output = lfo[n - 1];
      break;
    case ModulatorRun::random:
      for (uint32_t k = 0; k < n; ++k) {
        lfo[k] = nextOutput(v.randomLfo, v.randomLfo.level);
      }
      v.randomLfo.output = lfo[n - 1];
      break;
    case ModulatorRun::silent:
      std::memset(lfo, 0, sizeof(int16_t) * n);
      break;
    case ModulatorRun::idle:
      break;
  }
}

// Slots that share state within a sample, and the random modulator where it
// draws from their generator, stepped together sample by sample; the heard
// ones add into mix. busIn holds the output of a slot that ran before them and
// modulates one of them, busOut gets that of one that modulates a slot after.
[[gnu::noinline]] KV2WAV_KERNEL void stepTogether(Voice& v, int32_t* mix, uint32_t n,
                                                  const RunLevels& levels, int16_t* lfo,
                                                  const int16_t* busIn, int16_t* busOut) {
  const VoicePlan& whole = v.plan;
  SlotPlan slots[kOscillatorSlots];  // the slots in step; copies no store in the loop can alias
  SlotRun runs[kOscillatorSlots];
  int active = 0;
  for (int j = 0; j < whole.active; ++j) {
    if (whole.slots[j].inStep) {
      slots[active] = whole.slots[j];
      runs[active] = slotRun(v, whole.slots[j], levels, lfo, n, false);
      ++active;
    }
  }
  const bool randomInStep = whole.randomInStep;
  for (uint32_t k = 0; k < n; ++k) {
    if (randomInStep) {
      lfo[k] = nextOutput(v.randomLfo, v.randomLfo.level);
      v.randomLfo.output = lfo[k];
    }
    int32_t sum = 0;  // the mix; only its low 16 bits count
    for (int j = 0; j < active; ++j) {
      const SlotPlan& s = slots[j];
      withKind(s.kind, *s.osc, [&](auto& osc) {
        if (s.ontoBus) {
          busOut[k] = osc.output;
        }
        if (s.fm != nullptr) {
          modulatePitch<true>(osc, runs[j], runs[j].follows, k,
                              s.fmFromBus ? busIn[k] : s.fm->output);
        } else {
          modulatePitch<false>(osc, runs[j], runs[j].follows, k, 0);
        }
        const int16_t sample = nextOutput(osc, osc.level);
        osc.output = sample;
        if (s.heard) {
          sum += sample;
        }
      });
    }
    mix[k] += sum;
  }
}

// The draws of one noise slot in part of a run: the samples it draws at, in
// order, ended by one past the part, the hold in force after each, and the
// value.
struct NoiseDraws {
  uint32_t count;
  uint16_t at[kRunLength + 1];
  uint16_t hold[kRunLength];
  int32_t drawn[kRunLength];
};

// Noise slots that share their generator with nothing else but the random
// modulator: the pitch alone times a slot's draws. So the run goes in parts,
// each from one draw of the modulator to the next (the whole run without
// it): the modulator's samples of the part first (its draw comes before the
// slots' in a sample), then each slot's hold through the part, then the
// draws dealt out in the order stepping together would make them (by
// sample, then by slot), then each slot's values; mix gets their sum.
[[gnu::noinline]] KV2WAV_KERNEL void drawApart(Voice& v, int32_t* mix, uint32_t n,
                                               const RunLevels& levels, int16_t* lfo,
                                               int16_t* busIn, int16_t* busOut) {
  const VoicePlan& plan = v.plan;
  NoiseOscillator* slots[kOscillatorSlots];
  SlotRun runs[kOscillatorSlots];
  bool fm[kOscillatorSlots];
  bool heard[kOscillatorSlots];
  bool onto[kOscillatorSlots];
  int active = 0;
  for (int j = 0; j < plan.active; ++j) {
    const SlotPlan& s = plan.slots[j];
    if (s.inStep) {
      slots[active] = static_cast<NoiseOscillator*>(s.osc);
      runs[active] = slotRun(v, s, levels, lfo, n, false);
      runs[active].fmBus = busIn;
      fm[active] = s.fm != nullptr;
      heard[active] = s.heard;
      onto[active] = s.ontoBus;
      ++active;
    }
  }
  NoiseDraws draws[kOscillatorSlots];
  for (uint32_t from = 0; from < n;) {
    uint32_t to = n;
    if (plan.randomInStep) {
      RandomLfo& m = v.randomLfo;
      to = from;
      do {
        lfo[to++] = nextOutput(m, m.level);
      } while (to < n && m.remaining != 0);
      m.output = lfo[to - 1];
    }
    for (int j = 0; j < active; ++j) {
      NoiseOscillator& osc = *slots[j];
      const SlotRun& r = runs[j];
      NoiseDraws& d = draws[j];
      uint32_t count = 0;
      for (uint32_t k = from; k < to; ++k) {
        if (fm[j]) {
          modulatePitch<true>(osc, r, r.follows, k, r.fmBus[k]);
        } else {
          modulatePitch<false>(osc, r, r.follows, k, 0);
        }
        if (osc.advanceHold()) {
          d.at[count] = static_cast<uint16_t>(k);
          d.hold[count] = osc.holdLength;
          ++count;
        }
      }
      d.at[count] = static_cast<uint16_t>(to);
      d.count = count;
    }
    uint32_t dealt[kOscillatorSlots] = {};
    for (;;) {
      int first = -1;
      for (int j = 0; j < active; ++j) {
        if (dealt[j] < draws[j].count &&
            (first < 0 || draws[j].at[dealt[j]] < draws[first].at[dealt[first]])) {
          first = j;
        }
      }
      if (first < 0) {
        break;
      }
      draws[first].drawn[dealt[first]++] = slots[first]->random->next();
    }
    for (int j = 0; j < active; ++j) {
      NoiseOscillator& osc = *slots[j];
      const NoiseDraws& d = draws[j];
      const uint16_t level = osc.level;
      int16_t s = osc.output;
      uint32_t e = 0;
      for (uint32_t k = from; k < to; ++k) {
        if (onto[j]) {
          busOut[k] = s;
        }
        if (d.at[e] == k) {
          osc.takeDraw(d.drawn[e], d.hold[e]);
          ++e;
        }
        s = amplify(osc.value(), level);
        if (heard[j]) {
          mix[k] += s;
        }
      }
      osc.output = s;
    }
    from = to;
  }
}

// Each slot through the whole run in turn, last slot first: a slot's
// frequency modulation reads the next slot's output of the sample before. The
// slots in step run together, after those that feed them (the random
// modulator in step may draw samples the others read).
void runSlots(Voice& v, int16_t* out, uint32_t n, const RunLevels& levels, int16_t* lfo,
              bool curveHeld) {
  const VoicePlan& plan = v.plan;
  int32_t mix[kRunLength];
  if (!plan.amplified) {
    std::memset(mix, 0, sizeof(int32_t) * n);
  }
  int16_t busAbove[kRunLength];  // the buses of the slots past the last in step
  int16_t busBelow[kRunLength];  // and of those before it
  auto runSlot = [&](const SlotPlan& s, int16_t* bus) {
    SlotRun r = slotRun(v, s, levels, lfo, n, curveHeld);
    r.voice = out;
    r.mix = mix;
    r.fmBus = bus;
    const int sources = (r.lfoOn ? kLfoSource : 0) | (r.env != nullptr ? kEnvSource : 0) |
                        (r.followsLater ? kFollowsLater : 0);
    kSlotKernels[static_cast<int>(s.kind)][sources][static_cast<int>(s.mode)](*s.osc, r);
  };
  if (plan.together) {
    for (int j = plan.active - 1; j > plan.highestInStep; --j) {
      if (plan.slots[j].feedsStep) {
        runSlot(plan.slots[j], busAbove);
      }
    }
    if (plan.drawsApart) {
      drawApart(v, mix, n, levels, lfo, busAbove, busBelow);
    } else {
      stepTogether(v, mix, n, levels, lfo, busAbove, busBelow);
    }
  }
  for (int j = plan.active - 1; j >= 0; --j) {
    const SlotPlan& s = plan.slots[j];
    if (!s.inStep && !s.feedsStep) {
      runSlot(s, j > plan.highestInStep ? busAbove : busBelow);
    }
  }
  if (plan.amplified) {
    return;
  }
  for (uint32_t k = 0; k < n; ++k) {
    out[k] = wrap16(mix[k]);
  }
}

void runVoiceFilter(Voice& v, int16_t* out, uint32_t n, const RunLevels& levels,
                    const int16_t* lfo) {
  const VoicePlan& plan = v.plan;
  const uint16_t* cutoffLevel = levels.of(plan.cutoffCurve);
  int16_t t = wrap16(v.cutoffBoost + plan.cutoffEnvDepth);
  if (t > 255) {
    t = 255;
  }
  const uint32_t boost = static_cast<uint32_t>(static_cast<uint16_t>(v.cutoffBoost)) << 16;
  int16_t offsets[kRunLength];
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t c = 0;  // wraps; the cutoff offset is its high half
    if (plan.cutoffEnv) {
      c += static_cast<uint32_t>(static_cast<int32_t>(cutoffLevel[k]) * t);
    } else {
      c += boost;
    }
    if (plan.cutoffLfo) {
      c += static_cast<uint32_t>(plan.cutoffLfoDepth * static_cast<uint16_t>(lfo[k]));
    }
    offsets[k] = static_cast<int16_t>(static_cast<uint16_t>(c >> 16));
  }
  v.filter.processRun(out, n, offsets, v.cutoffOffset, softClipTable());
}

void runPostSmoother(Voice& v, int16_t* out, uint32_t n) {
  int16_t first = v.postSmoother1;
  int16_t second = v.postSmoother2;
  for (uint32_t k = 0; k < n; ++k) {
    const int16_t m = out[k];
    first = wrap16(m + sar(first, 2) - sar(m, 2));
    second = wrap16(first + sar(second, 2) - sar(first, 2));
    out[k] = second;
  }
  v.postSmoother1 = first;
  v.postSmoother2 = second;
}

// Each stage runs over the whole run before the next; only state that one
// stage reads and another writes crosses between them, and that in sample
// order, so every unit sees the calls of a step of one sample at a time.
KV2WAV_KERNEL void renderRun(Voice& v, int16_t* out, uint32_t n, bool curveHeld) {
  const VoicePlan& plan = v.plan;
  RunLevels levels;
  int16_t lfo[kRunLength];
  advanceCurves(v, levels, n);
  runModulator(v, lfo, n);
  runSlots(v, out, n, levels, lfo, curveHeld);
  if (plan.amplified) {
    return;
  }
  if (plan.voiceFilter) {
    runVoiceFilter(v, out, n, levels, lfo);
  }
  if (plan.postSmoother) {
    runPostSmoother(v, out, n);
  }
  for (uint32_t k = 0; k < n; ++k) {
    out[k] = amplify(out[k], levels.amp[k]);
  }
}

}  // namespace

const VoiceKernels voiceKernels = {renderRun};

}  // namespace kv::KV2WAV_PATH
