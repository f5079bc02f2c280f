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

// What the sample step needs of one active slot, gathered once per segment.
struct ActiveSlot {
  Generator* osc;
  const Generator* lfo;  // pitch sources, null when unused
  const Envelope* env;
  const Generator* fm;
  int32_t lfoDepth;
  int32_t envDepth;
  int32_t fmDepth;
  int slot;
  uint8_t kind;
  bool mixed;    // not modulating its neighbour, so heard
  bool follows;  // takes its pitch from the sequence
};

}  // namespace

uint32_t SynthEngine::render(uint32_t n) {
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
    envelopes[0].rewind();
    if (pitchEnvelopeOn) {
      envelopes[1].rewind();
    }
    if (filterEnvelopeOn) {
      envelopes[2].rewind();
    }
    resetPitchBase();
    for (Generator* osc : oscillators) {
      if (osc != nullptr) {
        osc->restart(keepPhase != 0);
      }
    }
    for (int i = 0; i < kOscillatorSlots; ++i) {
      if (oscillators[i] != nullptr) {
        oscillators[i]->basePitch = static_cast<uint16_t>(pitchBase[i]);
        setOscillatorPitch(oscillatorKind[i], oscillators[i], 0);
      }
    }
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

// count output positions of the current pass, from position on. State the
// step only reads is gathered into locals first; the order of the step is
// unchanged: sequencer, envelopes, modulator, oscillators, voice filter,
// post smoother, amplitude.
void SynthEngine::renderSegment(int16_t* out, uint32_t count) {
  ActiveSlot slots[kOscillatorSlots];
  int active = 0;
  bool anyFollows = false;
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators[i] == nullptr) {
      continue;
    }
    ActiveSlot& a = slots[active++];
    a.osc = oscillators[i];
    a.lfo = pitchLfoSource[i];
    a.env = pitchEnvSource[i];
    a.fm = pitchFmSource[i];
    a.lfoDepth = pitchLfoDepth[i];
    a.envDepth = pitchEnvDepth[i];
    a.fmDepth = pitchFmDepth[i];
    a.slot = i;
    a.kind = oscillatorKind[i];
    a.mixed = i == 0 || pitchFmSource[i - 1] == nullptr;
    a.follows = noteEventsOn && followSequence[i] != 0;
    anyFollows = anyFollows || a.follows;
  }

  const bool events = noteEventsOn != 0;
  const bool twice = halfRate != 0;
  Envelope& amp = *ampEnvelope;
  Envelope* const pitchEnv = pitchEnvelopeOn ? &envelopes[1] : nullptr;
  Envelope* const filterEnv = filterEnvelopeOn ? &envelopes[2] : nullptr;
  // Nothing but the output is left of a wave modulator step, and its phase
  // restarts with every render, so it runs only when its output is read.
  const bool stepWaveLfo = modulator == &waveLfo && modulatorRead;
  const bool stepRandomLfo = modulator == &randomLfo;
  const bool filterOn = voiceFilterOn != 0;
  const bool envCutoff = cutoffEnvOn != 0;
  const bool lfoCutoff = cutoffLfoOn != 0;
  const bool smoothed = postSmootherOn != 0;

  uint32_t pos = position;
  int16_t last = mix;
  int16_t* cursor = out;
  int16_t* const end = out + count;
  while (cursor != end) {
    if (events) {
      if (pos >= static_cast<uint32_t>(noteStart[noteIndex])) {
        fireNote();
      }
      pitchCurve.advance();
      if (anyFollows) {
        const uint16_t p = pitchCurve.output;
        for (int k = 0; k < active; ++k) {
          const ActiveSlot& a = slots[k];
          if (a.follows) {
            const uint16_t pitch = wrapU16(pitchBase[a.slot] + p);
            if (pitch != a.osc->basePitch) {
              a.osc->basePitch = pitch;
              setOscillatorPitch(a.kind, a.osc, 0);
            }
          }
        }
      }
    }

    amp.advance();
    if (pitchEnv != nullptr) {
      pitchEnv->advance();
    }
    if (filterEnv != nullptr) {
      filterEnv->advance();
    }

    if (stepWaveLfo) {
      waveLfo.output = static_cast<int16_t>(scaleU16(waveLfo.WaveLfo::nextSample(), waveLfo.level));
    } else if (stepRandomLfo) {
      randomLfo.output =
          static_cast<int16_t>(scaleU16(randomLfo.RandomLfo::nextSample(), randomLfo.level));
    }

    int32_t sum = 0;  // the mix; only its low 16 bits count
    for (int k = 0; k < active; ++k) {
      const ActiveSlot& a = slots[k];
      uint32_t acc = 0;  // wraps; the pitch offset is its high half
      if (a.lfo != nullptr) {
        acc += static_cast<uint32_t>(a.lfoDepth * static_cast<uint16_t>(a.lfo->output));
      }
      if (a.env != nullptr) {
        acc += static_cast<uint32_t>(a.envDepth * a.env->output);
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
    int16_t m = wrap16(sum);

    if (filterOn) {
      uint32_t c = 0;  // wraps; the cutoff offset is its high half
      if (envCutoff) {
        int16_t t = wrap16(cutoffBoost + cutoffEnvDepth);
        if (t > 255) {
          t = 255;
        }
        c += static_cast<uint32_t>(static_cast<int32_t>(filterEnvelope->output) * t);
      } else {
        c += static_cast<uint32_t>(static_cast<uint16_t>(cutoffBoost)) << 16;
      }
      if (lfoCutoff) {
        c += static_cast<uint32_t>(cutoffLfoDepth * static_cast<uint16_t>(modulator->output));
      }
      const auto offset = static_cast<int16_t>(static_cast<uint16_t>(c >> 16));
      if (offset != cutoffOffset) {
        cutoffOffset = offset;
        filter.setCutoffOffset(offset);
      }
      m = filter.process(m);
    }

    if (smoothed) {
      postSmoother1 = wrap16(m + sar(postSmoother1, 2) - sar(m, 2));
      postSmoother2 = wrap16(postSmoother1 + sar(postSmoother2, 2) - sar(postSmoother1, 2));
      m = postSmoother2;
    }

    last = static_cast<int16_t>(scaleU16(m, amp.output));
    *cursor++ = last;
    ++pos;
    // An odd segment at the end of a request gets its last sample once.
    if (twice && cursor != end) {
      *cursor++ = last;
      ++pos;
    }
  }
  position = pos;
  mix = last;
}

}  // namespace kv
