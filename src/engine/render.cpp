#include <type_traits>

#include "base/intmath.h"
#include "engine/synth_engine.h"
#include "sources/harmonic_oscillator.h"
#include "sources/noise_oscillator.h"
#include "sources/wave_oscillator.h"

namespace kv {

namespace {

// The slot's kind names the exact class of its object, so the per-sample
// calls go straight to it instead of through the virtual table.
inline void setOscillatorPitch(uint8_t kind, Generator* osc, uint16_t offset) {
  if (kind == kKindWave) {
    static_cast<WaveOscillator*>(osc)->WaveOscillator::setPitch(offset);
  } else if (kind == kKindHarmonic) {
    static_cast<HarmonicOscillator*>(osc)->HarmonicOscillator::setPitch(offset);
  } else {
    static_cast<NoiseOscillator*>(osc)->NoiseOscillator::setPitch(offset);
  }
}

inline int16_t nextOscillatorSample(uint8_t kind, Generator* osc) {
  if (kind == kKindNoise) {
    return static_cast<NoiseOscillator*>(osc)->NoiseOscillator::nextSample();
  }
  return static_cast<TableOscillator*>(osc)->TableOscillator::nextSample();
}

// What the sample step needs of one active slot, gathered once per run.
struct ActiveSlot {
  Generator* osc;
  const Generator* lfo;  // pitch sources, null when unused; lfo is the modulator
  const uint16_t* env;   // the pitch source envelope's levels in this run
  const Generator* fm;
  int32_t lfoDepth;
  int32_t envDepth;
  int32_t fmDepth;
  int slot;
  uint8_t kind;
  bool mixed;    // not modulating its neighbour, so heard
  bool follows;  // takes its pitch from the sequence
};

// One slot over a whole run, for slots that share nothing with the others
// within a sample (no frequency modulation, no shared random draws): its
// follow step, pitch modulation and sample, added into sum.
template <class Osc>
void runSlot(const ActiveSlot& a, Osc* osc, uint32_t n, const int16_t* pitchBase,
             const uint16_t* curve, const int16_t* lfo, int32_t* sum) {
  // Loop invariants in locals: a note event, the only writer of pitchBase,
  // comes before a run.
  const bool follows = a.follows;
  const int16_t base = pitchBase[a.slot];
  const uint16_t* const env = a.env;
  const bool modulated = a.lfo != nullptr;
  const int32_t lfoDepth = a.lfoDepth;
  const int32_t envDepth = a.envDepth;
  const uint16_t level = osc->level;
  int16_t s = osc->output;
  for (uint32_t k = 0; k < n; ++k) {
    if (follows) {
      const uint16_t pitch = wrapU16(base + curve[k]);
      if (pitch != osc->basePitch) {
        osc->basePitch = pitch;
        osc->Osc::setPitch(0);
      }
    }
    uint32_t acc = 0;  // wraps; the pitch offset is its high half
    if (modulated) {
      acc += static_cast<uint32_t>(lfoDepth * static_cast<uint16_t>(lfo[k]));
    }
    if (env != nullptr) {
      acc += static_cast<uint32_t>(envDepth * env[k]);
    }
    osc->Osc::setPitch(static_cast<uint16_t>(acc >> 16));
    if constexpr (std::is_same_v<Osc, NoiseOscillator>) {
      s = static_cast<int16_t>(scaleU16(osc->NoiseOscillator::nextSample(), level));
    } else {
      s = static_cast<int16_t>(scaleU16(osc->TableOscillator::nextSample(), level));
    }
    sum[k] += s;
  }
  osc->output = s;
}

}  // namespace

uint32_t SynthEngine::render(uint32_t n) {
  if (outputBuffer == nullptr) {
    return 0;
  }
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
      noteEventsOn = 0;
    }
    startPass();
  }
}

void SynthEngine::startPass() {
  position = 0;
  if (!sequenceActive) {
    rewindEnvelopes();
    resetPitchBase();
    for (Generator* osc : oscillators) {
      if (osc != nullptr) {
        osc->restart(keepPhase != 0);
      }
    }
    tuneToPitchBase();
  } else {
    pitchCurve.rewind();
    if (retriggerAmpEnv == 0) {
      envelopes[0].rewind();
    }
    if (filterEnvelopeOn && retriggerFilterEnv == 0) {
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
      oscillators[i]->basePitch = static_cast<uint16_t>(pitchBase[i]);
      setOscillatorPitch(oscillatorKind[i], oscillators[i], 0);
    }
  }
}

void SynthEngine::fireNote() {
  if (noteRetrigger[noteIndex]) {
    if (retriggerAmpEnv != 0) {
      envelopes[0].rewind();
    }
    if (pitchEnvelopeOn) {
      envelopes[1].rewind();
    }
    if (filterEnvelopeOn && retriggerFilterEnv != 0) {
      envelopes[2].rewind();
    }
    for (int i = 0; i < kOscillatorSlots; ++i) {
      if (oscillators[i] != nullptr && followSequence[i] != 0) {
        oscillators[i]->restart(keepPhase != 0);
      }
    }
    resetPitchBase();
  }
  cutoffBoost = noteCutoffBoost[noteIndex];
  stepLevel = noteStepLevel[noteIndex];
  ++noteIndex;
}

// count output positions of the current pass, from position on, in runs of
// computed samples that hold no note event after their first sample.
void SynthEngine::renderSegment(int16_t* out, uint32_t count) {
  const bool events = noteEventsOn != 0;
  const bool twice = halfRate != 0;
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
    run = run < kRunLength ? run : kRunLength;
    renderRun(voice, run);
    if (!twice) {
      for (uint32_t k = 0; k < run; ++k) {
        out[k] = voice[k];
      }
      out += run;
      count -= run;
      pos += run;
      continue;
    }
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

// n computed samples without a note event. Each stage runs over the whole
// run before the next; only state that one stage reads and another writes
// crosses between them, and that in sample order, so every unit sees the
// same sequence of calls as in a sample-by-sample step: sequencer,
// envelopes, modulator, oscillators, voice filter, post smoother, amplitude.
void SynthEngine::renderRun(int16_t* voice, uint32_t n) {
  uint16_t curve[kRunLength];
  uint16_t ampLevel[kRunLength];
  uint16_t pitchLevel[kRunLength];
  uint16_t filterLevel[kRunLength];
  int16_t lfo[kRunLength];

  if (noteEventsOn) {
    pitchCurve.advance(curve, n);
  }
  Envelope& amp = envelopes[0];
  amp.advance(ampLevel, n);
  Envelope& pitchEnv = envelopes[1];
  if (pitchEnvelopeOn) {
    pitchEnv.advance(pitchLevel, n);
  }
  Envelope& filterEnv = envelopes[2];
  if (filterEnvelopeOn) {
    filterEnv.advance(filterLevel, n);
  }
  auto levelsOf = [&](const Envelope* e) -> const uint16_t* {
    return e == &pitchEnv ? pitchLevel : (e == &filterEnv ? filterLevel : ampLevel);
  };

  ActiveSlot slots[kOscillatorSlots];
  int active = 0;
  bool anyNoise = false;
  int noiseSlots = 0;
  bool anyFm = false;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] == nullptr) {
      continue;
    }
    ActiveSlot& a = slots[active++];
    a.osc = oscillators[i];
    a.lfo = pitchLfoSource[i];
    a.env = pitchEnvSource[i] != nullptr ? levelsOf(pitchEnvSource[i]) : nullptr;
    a.fm = pitchFmSource[i];
    a.lfoDepth = pitchLfoDepth[i];
    a.envDepth = pitchEnvDepth[i];
    a.fmDepth = pitchFmDepth[i];
    a.slot = i;
    a.kind = oscillatorKind[i];
    a.mixed = i == 0 || pitchFmSource[i - 1] == nullptr;
    a.follows = noteEventsOn && followSequence[i] != 0;
    anyNoise = anyNoise || a.kind == kKindNoise;
    noiseSlots += a.kind == kKindNoise ? 1 : 0;
    anyFm = anyFm || a.fm != nullptr;
  }

  // The random modulator and noise oscillators draw from one generator, so
  // together they keep their order within each sample.
  const bool randomInStep = modulator == &randomLfo && anyNoise;
  // Slots that interact within a sample are stepped together, sample by
  // sample; otherwise each slot runs through the whole run on its own.
  const bool sampleMajor = randomInStep || noiseSlots > 1 || anyFm;
  if (modulator == &waveLfo) {
    // Nothing but the output is left of a wave modulator step, and its
    // phase restarts with every render, so it runs only when it is read.
    if (modulatorRead) {
      for (uint32_t k = 0; k < n; ++k) {
        lfo[k] = static_cast<int16_t>(scaleU16(waveLfo.WaveLfo::nextSample(), waveLfo.level));
      }
      waveLfo.output = lfo[n - 1];
    }
  } else if (modulator == &randomLfo) {
    if (!randomInStep) {
      for (uint32_t k = 0; k < n; ++k) {
        lfo[k] = static_cast<int16_t>(scaleU16(randomLfo.RandomLfo::nextSample(), randomLfo.level));
      }
      randomLfo.output = lfo[n - 1];
    }
  } else {
    for (uint32_t k = 0; k < n; ++k) {
      lfo[k] = 0;
    }
  }

  if (!sampleMajor) {
    int32_t sum[kRunLength] = {};  // the mix; only its low 16 bits count
    for (int j = 0; j < active; ++j) {
      const ActiveSlot& a = slots[j];
      if (a.kind == kKindWave) {
        runSlot(a, static_cast<WaveOscillator*>(a.osc), n, pitchBase, curve, lfo, sum);
      } else if (a.kind == kKindHarmonic) {
        runSlot(a, static_cast<HarmonicOscillator*>(a.osc), n, pitchBase, curve, lfo, sum);
      } else {
        runSlot(a, static_cast<NoiseOscillator*>(a.osc), n, pitchBase, curve, lfo, sum);
      }
    }
    for (uint32_t k = 0; k < n; ++k) {
      voice[k] = wrap16(sum[k]);
    }
  } else {
    for (uint32_t k = 0; k < n; ++k) {
      if (randomInStep) {
        lfo[k] = static_cast<int16_t>(scaleU16(randomLfo.RandomLfo::nextSample(), randomLfo.level));
        randomLfo.output = lfo[k];
      }
      int32_t sum = 0;  // the mix; only its low 16 bits count
      for (int j = 0; j < active; ++j) {
        const ActiveSlot& a = slots[j];
        if (a.follows) {
          const uint16_t pitch = wrapU16(pitchBase[a.slot] + curve[k]);
          if (pitch != a.osc->basePitch) {
            a.osc->basePitch = pitch;
            setOscillatorPitch(a.kind, a.osc, 0);
          }
        }
        uint32_t acc = 0;  // wraps; the pitch offset is its high half
        if (a.lfo != nullptr) {
          acc += static_cast<uint32_t>(a.lfoDepth * static_cast<uint16_t>(lfo[k]));
        }
        if (a.env != nullptr) {
          acc += static_cast<uint32_t>(a.envDepth * a.env[k]);
        }
        if (a.fm != nullptr) {
          acc += static_cast<uint32_t>(a.fmDepth * static_cast<uint16_t>(a.fm->output + 32768));
        }
        setOscillatorPitch(a.kind, a.osc, static_cast<uint16_t>(acc >> 16));
        const auto s =
            static_cast<int16_t>(scaleU16(nextOscillatorSample(a.kind, a.osc), a.osc->level));
        a.osc->output = s;
        if (a.mixed) {
          sum += s;
        }
      }
      voice[k] = wrap16(sum);
    }
  }

  if (voiceFilterOn) {
    const uint16_t* cutoffLevel = levelsOf(filterEnvelope);
    int16_t t = wrap16(cutoffBoost + cutoffEnvDepth);
    if (t > 255) {
      t = 255;
    }
    const uint32_t boost = static_cast<uint32_t>(static_cast<uint16_t>(cutoffBoost)) << 16;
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
      const auto offset = static_cast<int16_t>(static_cast<uint16_t>(c >> 16));
      if (offset != cutoffOffset) {
        cutoffOffset = offset;
        filter.setCutoffOffset(offset);
      }
      voice[k] = filter.process(voice[k]);
    }
  }

  if (postSmootherOn) {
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

  for (uint32_t k = 0; k < n; ++k) {
    voice[k] = static_cast<int16_t>(scaleU16(voice[k], ampLevel[k]));
  }
  mix = voice[n - 1];
}

}  // namespace kv
