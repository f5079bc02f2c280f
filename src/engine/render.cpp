/*
 * Turns a configured engine into samples. render() cuts a request at pass ends, and
 * renderSegment() cuts each piece into runs so that notes fire only at the first sample of a run;
 * a kernel chosen by CPU path computes the run. Position, note index and remaining passes live in
 * the engine, so a request may stop inside a pass and the next one carries on there. Passes must
 * be granted first, by play() or the live functions, or the output is zeros.
 */
#include "base/intmath.h"
#include "engine/synth_engine.h"
#include "engine/voice_kernels.h"
#include "platform/cpu_path.h"

namespace kv {

const VoiceKernels& voiceKernels() {
#ifdef KV2WAV_CPU_V3
  if (cpuPath() == CpuPath::v3) {
    return v3::voiceKernels;
  }
#endif
  return baseline::voiceKernels;
}

// A pass under way is not cut short, since the position is untouched. With releasePass the last of
// the granted passes runs without note events.
void SynthEngine::play(uint32_t passes, bool releasePass) {
  passesLeft_ = passes;
  tailPass_ = releasePass;
}

// Returns how many samples came from passes; the rest of the request is filled with zeros. With 40
// samples left, no more passes and n = 100, it writes 60 zeros and returns 40.
uint32_t SynthEngine::render(uint32_t n) {
  if (n > kEngineBufferSize) {
    n = kEngineBufferSize;
  }
  int16_t* cursor = outputBuffer_;
  uint32_t requestLeft = n;
  for (;;) {
    uint32_t segmentLeft = passLength_ - position_;
    if (segmentLeft > requestLeft) {
      segmentLeft = requestLeft;
    }
    requestLeft -= segmentLeft;
    if (segmentLeft != 0) {
      renderSegment(cursor, segmentLeft);
      cursor += segmentLeft;
    }
    // Tested before a new pass begins, so a request that ends exactly on a pass end leaves
    // startPass() to the next call.
    if (requestLeft == 0) {
      return n;
    }
    if (passLength_ == 0 || passesLeft_ == 0) {
      for (uint32_t i = 0; i < requestLeft; ++i) {
        cursor[i] = 0;
      }
      return n - requestLeft;
    }
    --passesLeft_;
    if (tailPass_ && passesLeft_ == 0) {
      noteEventsOn_ = false;
      planVoice();
    }
    startPass();
  }
}

// Without a sequence everything restarts together. With one, only the pitch curve and the
// envelopes that notes do not retrigger are rewound; the others wait for their notes.
void SynthEngine::startPass() {
  position_ = 0;
  if (!sequenceActive_) {
    rewindEnvelopes();
    resetPitchBase();
    for (int i = 0; i < kOscillatorSlots; ++i) {
      if (oscillators_[i] != nullptr) {
        visitOscillator(slots_[i], [this](auto& osc) { osc.restart(keepPhase_); });
      }
    }
    tuneToPitchBase();
  } else {
    voice_.pitchCurve.rewind();
    if (!retriggerAmpEnv_) {
      voice_.envelopes[0].rewind();
    }
    if (filterEnvelopeOn_ && !retriggerFilterEnv_) {
      voice_.envelopes[2].rewind();
    }
  }
  noteIndex_ = 0;
}

void SynthEngine::rewindEnvelopes() {
  voice_.envelopes[0].rewind();
  if (pitchEnvelopeOn_) {
    voice_.envelopes[1].rewind();
  }
  if (filterEnvelopeOn_) {
    voice_.envelopes[2].rewind();
  }
}

void SynthEngine::tuneToPitchBase() {
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators_[i] != nullptr) {
      visitOscillator(slots_[i], [&](auto& osc) {
        osc.basePitch = static_cast<uint16_t>(voice_.pitchBase[i]);
        osc.setPitch(0);
      });
    }
  }
}

void SynthEngine::fireNote() {
  startNote(noteRetrigger_[noteIndex_], noteCutoffBoost_[noteIndex_], noteStepLevel_[noteIndex_]);
  ++noteIndex_;
}

// Without retrigger the note slides in: envelopes, phases and pitch bases run on, and just the
// cutoff boost and level change.
void SynthEngine::startNote(bool retrigger, int16_t boost, double level) {
  if (retrigger) {
    if (retriggerAmpEnv_) {
      voice_.envelopes[0].rewind();
    }
    if (pitchEnvelopeOn_) {
      voice_.envelopes[1].rewind();
    }
    if (filterEnvelopeOn_ && retriggerFilterEnv_) {
      voice_.envelopes[2].rewind();
    }
    for (int i = 0; i < kOscillatorSlots; ++i) {
      if (oscillators_[i] != nullptr && followSequence_[i]) {
        visitOscillator(slots_[i], [this](auto& osc) { osc.restart(keepPhase_); });
      }
    }
    resetPitchBase();
  }
  voice_.cutoffBoost = boost;
  stepLevel_ = level;
}

// Whether an active slot takes its pitch from the sequence.
bool SynthEngine::followsSequence() const {
  for (int i = 0; i < kOscillatorSlots; ++i) {
    if (oscillators_[i] != nullptr && followSequence_[i]) {
      return true;
    }
  }
  return false;
}

// count output positions of the current pass, from position on, in runs of
// computed samples that hold no note event after their first sample.
void SynthEngine::renderSegment(int16_t* out, uint32_t count) {
  const bool events = noteEventsOn_;
  const bool twice = halfRate_;
  const bool splitHeld = events && followsSequence();
  const VoiceKernels& kernels = voiceKernels();
  uint32_t pos = position_;
  int16_t computed[kRunLength];
  while (count != 0) {
    // The end mark -1 becomes 4294967295 here, which no position inside a pass reaches, so nothing
    // fires after the last note.
    if (events && pos >= static_cast<uint32_t>(noteStart_[noteIndex_])) {
      fireNote();
    }
    // A half-rate segment of odd length gives its last position one sample.
    uint32_t run = twice ? (count + 1) / 2 : count;
    if (events) {
      const auto next = static_cast<uint32_t>(noteStart_[noteIndex_]);
      if (next <= pos) {
        run = 1;  // the next note fires in the next computed sample
      } else {
        // At half rate a note 5 positions ahead gives 5 / 2 + 1 = 3 computed samples. They cover 6
        // positions, so the note fires one position late, never early.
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
      const uint32_t steady = voice_.pitchCurve.heldFor();
      if (steady != 0) {
        held = true;
        run = run < steady ? run : steady;
      }
    }
    // The half-rate buffer holds kRunLength samples, so no run may be longer.
    run = run < kRunLength ? run : kRunLength;
    if (!twice) {
      kernels.renderRun(voice_, out, run, held);
      out += run;
      count -= run;
      pos += run;
      continue;
    }
    kernels.renderRun(voice_, computed, run, held);
    // Each computed sample fills two positions. A count of 5 gives 3 computed samples, written 2,
    // 2 and 1 times.
    for (uint32_t k = 0; k < run; ++k) {
      *out++ = computed[k];
      --count;
      ++pos;
      if (count != 0) {
        *out++ = computed[k];
        --count;
        ++pos;
      }
    }
  }
  position_ = pos;
}

}  // namespace kv
