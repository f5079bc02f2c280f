#include <cstddef>
#include <cstring>
#include <type_traits>

#include "base/flags.h"
#include "base/intmath.h"
#include "engine/synth_engine.h"
#include "platform/cpu_path.h"

namespace kv {

// The curves of one run, one entry per computed sample.
struct SynthEngine::RunLevels {
  uint16_t curve[kRunLength];  // sequence pitch; read only while note events are on
  uint16_t amp[kRunLength];
  uint16_t pitch[kRunLength];   // filled while the pitch envelope is on
  uint16_t filter[kRunLength];  // filled while the filter envelope is on
  bool curveHeld = false;       // curve holds one value through the run

  const uint16_t* of(const Envelope* e, const SynthEngine& engine) const {
    return e == &engine.envelopes[1] ? pitch : (e == &engine.envelopes[2] ? filter : amp);
  }
};

namespace {

// What a slot's pitch takes from its sources in one run: the follow step to
// the sequence and the modulation offset.
struct SlotPitch {
  const uint16_t* env;  // the pitch source envelope's levels in this run, or null
  const Generator* fm;  // the next slot's oscillator, or null
  int32_t lfoDepth;     // 0 while unused
  int32_t envDepth;
  int32_t fmDepth;
  int16_t base;  // pitchBase of the slot: a note event, its only writer, comes before a run
  bool lfo;      // follows the modulator
  bool follows;  // takes its pitch from the sequence
};

// The slot's pitch for computed sample k: the follow step to the sequence,
// then the modulation offset. fm is the modulating slot's last output; FM is
// a template switch so that a run without it keeps no test of it.
template <bool kFm, class Osc>
[[gnu::always_inline]] inline void modulatePitch(Osc& osc, const SlotPitch& p, uint32_t k,
                                                 const uint16_t* curve, const int16_t* lfo,
                                                 int16_t fm) {
  if (p.follows) {
    const uint16_t pitch = wrapU16(p.base + curve[k]);
    if (pitch != osc.basePitch) {
      osc.basePitch = pitch;
      osc.Osc::setPitch(0);
    }
  }
  uint32_t acc = 0;  // wraps; the pitch offset is its high half
  if (p.lfo) {
    acc += static_cast<uint32_t>(p.lfoDepth * static_cast<uint16_t>(lfo[k]));
  }
  if (p.env != nullptr) {
    acc += static_cast<uint32_t>(p.envDepth * p.env[k]);
  }
  if (kFm && p.fm != nullptr) {
    acc += static_cast<uint32_t>(p.fmDepth * static_cast<uint16_t>(fm + 32768));
  }
  osc.Osc::setPitch(static_cast<uint16_t>(acc >> 16));
}

// The slot's pitch offset stays 0 through the run and setPitch keeps no
// glide state: nothing but basePitch can retune it.
inline bool steadyOffset(const TableOscillator& osc, const SlotPitch& p) {
  return osc.glideActive == 0 && !p.lfo && p.env == nullptr && p.fm == nullptr;
}
inline bool steadyOffset(const NoiseOscillator&, const SlotPitch& p) {
  return !p.lfo && p.env == nullptr && p.fm == nullptr;
}

// Calls f with the object of an active slot as its own class; kind is the
// slot's variant index, taken once per run.
template <class F>
[[gnu::always_inline]] inline void withKind(std::size_t kind, Generator* osc, F&& f) {
  using Wave = std::variant_alternative_t<1, OscillatorSlot>;
  using Noise = std::variant_alternative_t<2, OscillatorSlot>;
  using Harmonic = std::variant_alternative_t<3, OscillatorSlot>;
  if (kind == 1) {
    f(static_cast<Wave&>(*osc));
  } else if (kind == 2) {
    f(static_cast<Noise&>(*osc));
  } else {
    f(static_cast<Harmonic&>(*osc));
  }
}

// The amplitude stage of one sample.
inline int16_t amplify(int32_t s, uint16_t level) {
  return static_cast<int16_t>(scaleU16(s, level));
}

// Where one slot's run reads and writes, slot by slot.
struct SlotRun {
  int16_t* voice;
  int32_t* sum;   // the mix
  int16_t* fmIn;  // the next slot's output before each sample, while that slot modulates
  const uint16_t* amp;
  const uint16_t* curve;
  const int16_t* lfo;
  uint32_t n;
  SlotPitch p;      // for the first sample
  SlotPitch later;  // for the others
  bool mixed;
  bool modulates;
};

// One slot through the whole run. kAmplified: this slot is the run's one
// heard slot, unmodulated, and writes voice through the amplitude stage.
template <bool kAmplified, class Osc>
[[gnu::always_inline]] inline void runSlot(Osc& osc, const SlotRun& r) {
  const uint32_t n = r.n;
  const SlotPitch& p = r.p;
  const SlotPitch& later = r.later;
  const uint16_t* const curve = r.curve;
  const int16_t* const lfo = r.lfo;
  int16_t* const fmIn = r.fmIn;
  const auto mix = [&](uint32_t k, int16_t s) __attribute__((always_inline)) {
    if constexpr (kAmplified) {
      r.voice[k] = amplify(s, r.amp[k]);
    } else {
      r.sum[k] += s;
    }
  };
  const uint16_t level = osc.level;
  int16_t s = osc.output;
  // A repeat of setPitch with the same basePitch and offset changes
  // nothing, so after the first sample only a new basePitch retunes. A
  // modulating slot is not heard: its outputs go to the next slot only.
  const auto steady = [&](auto modulating) __attribute__((always_inline)) {
    const auto step = [&](uint32_t k) __attribute__((always_inline)) {
      if constexpr (modulating.value) {
        fmIn[k] = s;
      }
      s = static_cast<int16_t>(scaleU16(osc.Osc::nextSample(), level));
      if constexpr (!modulating.value) {
        mix(k, s);
      }
    };
    modulatePitch<false>(osc, p, 0, curve, lfo, 0);
    step(0);
    if (later.follows) {
      for (uint32_t k = 1; k < n; ++k) {
        const uint16_t pitch = wrapU16(p.base + curve[k]);
        if (pitch != osc.basePitch) {
          osc.basePitch = pitch;
          osc.Osc::setPitch(0);
        }
        step(k);
      }
    } else {
      for (uint32_t k = 1; k < n; ++k) {
        step(k);
      }
    }
  };
  if constexpr (!kAmplified) {
    if (p.fm != nullptr || r.modulates) {
      if (p.fm == nullptr && steadyOffset(osc, p)) {
        steady(std::true_type{});
        osc.output = s;
        return;
      }
      const auto linked = [&](auto modulated, auto heard) __attribute__((always_inline)) {
        const auto step = [&](uint32_t k, const SlotPitch& q) __attribute__((always_inline)) {
          modulatePitch<modulated.value>(osc, q, k, curve, lfo, modulated ? fmIn[k] : 0);
          fmIn[k] = s;
          s = static_cast<int16_t>(scaleU16(osc.Osc::nextSample(), level));
          if constexpr (heard.value) {
            mix(k, s);
          }
        };
        step(0, p);
        for (uint32_t k = 1; k < n; ++k) {
          step(k, later);
        }
      };
      withFlags(p.fm != nullptr, r.mixed, linked);
      osc.output = s;
      return;
    }
  }
  if (!steadyOffset(osc, p)) {
    const auto step = [&](uint32_t k, const SlotPitch& q) __attribute__((always_inline)) {
      modulatePitch<false>(osc, q, k, curve, lfo, 0);
      s = static_cast<int16_t>(scaleU16(osc.Osc::nextSample(), level));
      mix(k, s);
    };
    step(0, p);
    for (uint32_t k = 1; k < n; ++k) {
      step(k, later);
    }
    osc.output = s;
    return;
  }
  steady(std::false_type{});
  osc.output = s;
}

// The baseline path steps a slot that is not the amplified one out of line;
// the v3 entry takes every slot inlined, so that it is compiled for v3.
template <bool kAmplified, class Osc>
[[gnu::noinline]] void runSlotCall(Osc& osc, const SlotRun& r) {
  runSlot<kAmplified>(osc, r);
}

template <bool kV3, bool kAmplified, class Osc>
[[gnu::always_inline]] inline void runSlotOn(Osc& osc, const SlotRun& r) {
  if constexpr (kV3) {
    runSlot<kAmplified>(osc, r);
  } else {
    runSlotCall<kAmplified>(osc, r);
  }
}

}  // namespace

// The active slots of one run and how they must be stepped.
struct SynthEngine::RunSlots {
  Generator* osc[kOscillatorSlots];
  std::size_t kind[kOscillatorSlots];  // variant index of the slot
  SlotPitch pitch[kOscillatorSlots];
  bool mixed[kOscillatorSlots];  // not modulating its neighbour, so heard
  int active = 0;
  bool randomInStep = false;  // the random modulator draws inside the oscillators' step
  bool sampleMajor = false;   // the slots share state within a sample
};

uint32_t SynthEngine::render(uint32_t n) {
  if (n > kEngineBufferSize) {
    n = kEngineBufferSize;
  }
  int16_t* cursor = outputBuffer;
  uint32_t requestLeft = n;
  for (;;) {
    uint32_t segmentLeft = passLength - position;
    if (segmentLeft > requestLeft) {
      segmentLeft = requestLeft;
    }
    requestLeft -= segmentLeft;
    if (segmentLeft != 0) {
      renderSegment(cursor, segmentLeft);
      cursor += segmentLeft;
    }
    if (requestLeft == 0) {
      return n;
    }
    if (passLength == 0 || passesLeft == 0) {
      for (uint32_t i = 0; i < requestLeft; ++i) {
        cursor[i] = 0;
      }
      return n - requestLeft;
    }
    --passesLeft;
    if (tailPass && passesLeft == 0) {
      noteEventsOn = false;
    }
    startPass();
  }
}

void SynthEngine::startPass() {
  position = 0;
  if (!sequenceActive) {
    rewindEnvelopes();
    resetPitchBase();
    for (int i = 0; i < kOscillatorSlots; ++i) {
      if (oscillators[i] != nullptr) {
        visitOscillator(slots[i], [this](auto& osc) { osc.restart(keepPhase); });
      }
    }
    tuneToPitchBase();
  } else {
    pitchCurve.rewind();
    if (!retriggerAmpEnv) {
      envelopes[0].rewind();
    }
    if (filterEnvelopeOn && !retriggerFilterEnv) {
      envelopes[2].rewind();
    }
  }
  noteIndex = 0;
}

void SynthEngine::rewindEnvelopes() {
  envelopes[0].rewind();
  if (pitchEnvelopeOn) {
    envelopes[1].rewind();
  }
  if (filterEnvelopeOn) {
    envelopes[2].rewind();
  }
}

void SynthEngine::tuneToPitchBase() {
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] != nullptr) {
      visitOscillator(slots[i], [&](auto& osc) {
        osc.basePitch = static_cast<uint16_t>(pitchBase[i]);
        osc.setPitch(0);
      });
    }
  }
}

void SynthEngine::fireNote() {
  startNote(noteRetrigger[noteIndex], noteCutoffBoost[noteIndex], noteStepLevel[noteIndex]);
  ++noteIndex;
}

void SynthEngine::startNote(bool retrigger, int16_t boost, double level) {
  if (retrigger) {
    if (retriggerAmpEnv) {
      envelopes[0].rewind();
    }
    if (pitchEnvelopeOn) {
      envelopes[1].rewind();
    }
    if (filterEnvelopeOn && retriggerFilterEnv) {
      envelopes[2].rewind();
    }
    for (int i = 0; i < kOscillatorSlots; ++i) {
      if (oscillators[i] != nullptr && followSequence[i]) {
        visitOscillator(slots[i], [this](auto& osc) { osc.restart(keepPhase); });
      }
    }
    resetPitchBase();
  }
  cutoffBoost = boost;
  stepLevel = level;
}

// Whether an active slot takes its pitch from the sequence.
bool SynthEngine::followsSequence() const {
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] != nullptr && followSequence[i]) {
      return true;
    }
  }
  return false;
}

// count output positions of the current pass, from position on, in runs of
// computed samples that hold no note event after their first sample.
void SynthEngine::renderSegment(int16_t* out, uint32_t count) {
  const bool events = noteEventsOn;
  const bool twice = halfRate;
  const bool splitHeld = events && followsSequence();
  uint32_t pos = position;
  int16_t voice[kRunLength];
  while (count != 0) {
    if (events && pos >= static_cast<uint32_t>(noteStart[noteIndex])) {
      fireNote();
    }
    // A half-rate segment of odd length gives its last position one sample.
    uint32_t run = twice ? (count + 1) / 2 : count;
    if (events) {
      const auto next = static_cast<uint32_t>(noteStart[noteIndex]);
      if (next <= pos) {
        run = 1;  // the next note fires in the next computed sample
      } else {
        const uint32_t gap = next - pos;
        // Rounded up without wrapping: after the last note the gap reaches
        // 2^32 - 1.
        const uint32_t untilNext = twice ? gap / 2 + (gap & 1u) : gap;
        run = run < untilNext ? run : untilNext;
      }
    }
    // Runs end where the sequence pitch may next move, so that within one
    // only a slope can move it.
    bool held = false;
    if (splitHeld) {
      const uint32_t steady = pitchCurve.heldFor();
      if (steady != 0) {
        held = true;
        run = run < steady ? run : steady;
      }
    }
    run = run < kRunLength ? run : kRunLength;
    if (!twice) {
      renderRun(out, run, held);
      out += run;
      count -= run;
      pos += run;
      continue;
    }
    renderRun(voice, run, held);
    for (uint32_t k = 0; k < run; ++k) {
      *out++ = voice[k];
      --count;
      ++pos;
      if (count != 0) {
        *out++ = voice[k];
        --count;
        ++pos;
      }
    }
  }
  position = pos;
}

// n computed samples without a note event, in signal order: sequencer and
// envelopes, modulator, oscillators, voice filter, post smoother, amplitude.
// Each stage runs over the whole run before the next; only state that one
// stage reads and another writes crosses between them, and that in sample
// order, so every unit sees the same sequence of calls as in a step of one
// sample at a time.
template <bool kV3>
[[gnu::always_inline]] inline void SynthEngine::renderStages(int16_t* voice, uint32_t n,
                                                             bool curveHeld) {
  RunLevels levels;
  RunSlots run;
  int16_t lfo[kRunLength];
  levels.curveHeld = curveHeld;
  advanceCurves(levels, n);
  gatherSlots(run, levels);
  if (!run.randomInStep) {
    runModulator(lfo, n);
  }
  // A lone heard slot with no stage between it and the amplitude writes the
  // amplified samples itself.
  const bool amplified = !run.sampleMajor && run.active == 1 && run.mixed[0] &&
                         run.pitch[0].fm == nullptr && !voiceFilterOn && !postSmootherOn;
  runOscillators<kV3>(voice, n, run, levels, lfo, amplified);
  if (amplified) {
    return;
  }
  if (voiceFilterOn) {
    runVoiceFilter(voice, n, levels, lfo);
  }
  if (postSmootherOn) {
    runPostSmoother(voice, n);
  }
  for (uint32_t k = 0; k < n; ++k) {
    voice[k] = amplify(voice[k], levels.amp[k]);
  }
}

[[gnu::always_inline]] inline void SynthEngine::advanceCurves(RunLevels& levels, uint32_t n) {
  if (noteEventsOn) {
    pitchCurve.advance(levels.curve, n);
  }
  envelopes[0].advance(levels.amp, n);
  if (pitchEnvelopeOn) {
    envelopes[1].advance(levels.pitch, n);
  }
  if (filterEnvelopeOn) {
    envelopes[2].advance(levels.filter, n);
  }
}

[[gnu::always_inline]] inline void SynthEngine::gatherSlots(RunSlots& run,
                                                            const RunLevels& levels) const {
  int noiseSlots = 0;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] == nullptr) {
      continue;
    }
    const int j = run.active++;
    run.osc[j] = oscillators[i];
    run.kind[j] = slots[i].index();
    SlotPitch& p = run.pitch[j];
    p.env = pitchEnvSource[i] != nullptr ? levels.of(pitchEnvSource[i], *this) : nullptr;
    p.fm = pitchFmSource[i];
    p.lfoDepth = pitchLfoDepth[i];
    p.envDepth = pitchEnvDepth[i];
    p.fmDepth = pitchFmDepth[i];
    p.base = pitchBase[i];
    p.lfo = pitchLfoSource[i] != nullptr;
    p.follows = noteEventsOn && followSequence[i];
    run.mixed[j] = i == 0 || pitchFmSource[i - 1] == nullptr;
    noiseSlots += std::holds_alternative<NoiseOscillator>(slots[i]) ? 1 : 0;
  }
  // The random modulator and noise oscillators draw from one generator, so
  // together they keep their order within each sample.
  run.randomInStep = modulator == &randomLfo && noiseSlots > 0;
  run.sampleMajor = sampleMajorAlways || run.randomInStep || noiseSlots > 1;
}

[[gnu::always_inline]] inline void SynthEngine::runModulator(int16_t* lfo, uint32_t n) {
  if (modulator == &waveLfo) {
    // Nothing but the output is left of a wave modulator step, and its
    // phase restarts with every render, so it runs only when it is read.
    if (modulatorRead) {
      for (uint32_t k = 0; k < n; ++k) {
        lfo[k] = static_cast<int16_t>(scaleU16(waveLfo.nextSample(), waveLfo.level));
      }
      waveLfo.output = lfo[n - 1];
    }
  } else if (modulator == &randomLfo) {
    for (uint32_t k = 0; k < n; ++k) {
      lfo[k] = static_cast<int16_t>(scaleU16(randomLfo.nextSample(), randomLfo.level));
    }
    randomLfo.output = lfo[n - 1];
  } else {
    for (uint32_t k = 0; k < n; ++k) {
      lfo[k] = 0;
    }
  }
}

// Slots that draw from the one random generator are stepped together, sample
// by sample; otherwise each slot runs through the whole run on its own, last
// slot first: a slot's frequency modulation reads the next slot's output of
// the sample before.
template <bool kV3>
[[gnu::always_inline]] inline void SynthEngine::runOscillators(int16_t* voice, uint32_t n,
                                                               const RunSlots& run,
                                                               const RunLevels& levels,
                                                               int16_t* lfo, bool amplified) {
  const uint16_t* const curve = levels.curve;
  if (!run.sampleMajor) {
    int32_t sum[kRunLength];  // the mix; only its low 16 bits count
    if (!amplified) {
      std::memset(sum, 0, sizeof sum);
    }
    // The next slot's output before each sample, while that slot modulates.
    int16_t fmIn[kRunLength];
    for (int j = run.active - 1; j >= 0; --j) {
      const SlotPitch& p = run.pitch[j];
      const bool modulates = j > 0 && run.pitch[j - 1].fm != nullptr;
      SlotRun r{voice, sum, fmIn, levels.amp, curve, lfo, n, p, p, run.mixed[j], modulates};
      // After the first sample of a held run the sequence pitch cannot move.
      r.later.follows = p.follows && !levels.curveHeld;
      withKind(
          run.kind[j], run.osc[j], [&](auto& osc) __attribute__((always_inline)) {
            if (amplified) {
              runSlotOn<kV3, true>(osc, r);
            } else {
              runSlotOn<kV3, false>(osc, r);
            }
          });
    }
    if (amplified) {
      return;
    }
    for (uint32_t k = 0; k < n; ++k) {
      voice[k] = wrap16(sum[k]);
    }
    return;
  }
#ifdef KV2WAV_CPU_V3
  if constexpr (kV3) {
    runTogetherV3(voice, n, run, curve, lfo);
    return;
  }
#endif
  runTogether(voice, n, run, curve, lfo);
}

void SynthEngine::runTogether(int16_t* voice, uint32_t n, const RunSlots& run,
                              const uint16_t* curve, int16_t* lfo) {
  stepTogether(voice, n, run, curve, lfo);
}

#ifdef KV2WAV_CPU_V3
// Out of renderRunV3, as runTogether is out of renderRun: inlined there, it slowed that
// entry's other loops.
KV2WAV_V3_ENTRY [[gnu::noinline]] void SynthEngine::runTogetherV3(int16_t* voice, uint32_t n,
                                                                  const RunSlots& run,
                                                                  const uint16_t* curve,
                                                                  int16_t* lfo) {
  stepTogether(voice, n, run, curve, lfo);
}
#endif

// The slots of a run that share state within a sample, stepped together.
[[gnu::always_inline]] inline void SynthEngine::stepTogether(int16_t* voice, uint32_t n,
                                                             const RunSlots& run,
                                                             const uint16_t* curve, int16_t* lfo) {
  const bool randomInStep = run.randomInStep;
  for (uint32_t k = 0; k < n; ++k) {
    if (randomInStep) {
      lfo[k] = static_cast<int16_t>(scaleU16(randomLfo.nextSample(), randomLfo.level));
      randomLfo.output = lfo[k];
    }
    int32_t sum = 0;  // the mix; only its low 16 bits count
    for (int j = 0; j < run.active; ++j) {
      withKind(run.kind[j], run.osc[j], [&](auto& osc) {
        using Osc = std::remove_reference_t<decltype(osc)>;
        const SlotPitch& p = run.pitch[j];
        modulatePitch<true>(osc, p, k, curve, lfo, p.fm != nullptr ? p.fm->output : 0);
        const auto s = static_cast<int16_t>(scaleU16(osc.Osc::nextSample(), osc.level));
        osc.output = s;
        if (run.mixed[j]) {
          sum += s;
        }
      });
    }
    voice[k] = wrap16(sum);
  }
}

[[gnu::always_inline]] inline void SynthEngine::runVoiceFilter(int16_t* voice, uint32_t n,
                                                               const RunLevels& levels,
                                                               const int16_t* lfo) {
  const uint16_t* cutoffLevel = levels.of(filterEnvelope, *this);
  int16_t t = wrap16(cutoffBoost + cutoffEnvDepth);
  if (t > 255) {
    t = 255;
  }
  const uint32_t boost = static_cast<uint32_t>(static_cast<uint16_t>(cutoffBoost)) << 16;
  int16_t offsets[kRunLength];
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t c = 0;  // wraps; the cutoff offset is its high half
    if (cutoffEnvOn) {
      c += static_cast<uint32_t>(static_cast<int32_t>(cutoffLevel[k]) * t);
    } else {
      c += boost;
    }
    if (cutoffLfoOn) {
      c += static_cast<uint32_t>(cutoffLfoDepth * static_cast<uint16_t>(lfo[k]));
    }
    offsets[k] = static_cast<int16_t>(static_cast<uint16_t>(c >> 16));
  }
  filter.processRun(voice, n, offsets, cutoffOffset, softClipTable());
}

[[gnu::always_inline]] inline void SynthEngine::runPostSmoother(int16_t* voice, uint32_t n) {
  int16_t first = postSmoother1;
  int16_t second = postSmoother2;
  for (uint32_t k = 0; k < n; ++k) {
    const int16_t m = voice[k];
    first = wrap16(m + sar(first, 2) - sar(m, 2));
    second = wrap16(first + sar(second, 2) - sar(first, 2));
    voice[k] = second;
  }
  postSmoother1 = first;
  postSmoother2 = second;
}

// The stages above are inlined into each path of renderRun: as calls they cost up to 3 %
// of a render. The paths come after them because GCC leaves an instance of an
// always_inline member template as a call where it is used before its definition.

// One run on the process's CPU path.
void SynthEngine::renderRun(int16_t* voice, uint32_t n, bool curveHeld) {
#ifdef KV2WAV_CPU_V3
  if (cpuPath() == CpuPath::v3) {
    renderRunV3(voice, n, curveHeld);
    return;
  }
#endif
  renderStages<false>(voice, n, curveHeld);
}

#ifdef KV2WAV_CPU_V3
KV2WAV_V3_ENTRY void SynthEngine::renderRunV3(int16_t* voice, uint32_t n, bool curveHeld) {
  renderStages<true>(voice, n, curveHeld);
}
#endif

}  // namespace kv
