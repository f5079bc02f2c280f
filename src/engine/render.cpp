#include "base/intmath.h"
#include "engine/synth_engine.h"

namespace kv {

uint32_t SynthEngine::render(uint32_t n) {
  int16_t* cursor = outputBuffer;
  uint32_t requestLeft = n;
  for (;;) {
    uint32_t segmentLeft = passLength - position;
    if (segmentLeft > requestLeft) {
      segmentLeft = requestLeft;
    }
    requestLeft -= segmentLeft;
    while (segmentLeft != 0) {
      const int16_t out = computeSample();
      *cursor++ = out;
      ++position;
      --segmentLeft;
      // An odd segment at the end of a request gets its last sample once.
      if (halfRate != 0 && segmentLeft != 0) {
        *cursor++ = out;
        ++position;
        --segmentLeft;
      }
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
        oscillators[i]->setPitch(0);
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

int16_t SynthEngine::computeSample() {
  if (noteEventsOn) {
    advanceSequence();
  }

  ampEnvelope->advance();
  if (pitchEnvelopeOn) {
    envelopes[1].advance();
  }
  if (filterEnvelopeOn) {
    envelopes[2].advance();
  }

  modulator->output = static_cast<int16_t>(scaleU16(modulator->nextSample(), modulator->level));
  mix = 0;

  for (int i = 0; i < kOscillatorSlots; ++i) {
    Generator* osc = oscillators[i];
    if (osc == nullptr) {
      continue;
    }
    uint32_t acc = 0;  // wraps; the pitch offset is its high half
    if (pitchLfoSource[i] != nullptr) {
      acc += static_cast<uint32_t>(pitchLfoDepth[i] * static_cast<int32_t>(static_cast<uint16_t>(
                                                          pitchLfoSource[i]->output)));
    }
    if (pitchEnvSource[i] != nullptr) {
      acc +=
          static_cast<uint32_t>(pitchEnvDepth[i] * static_cast<int32_t>(pitchEnvSource[i]->output));
    }
    if (pitchFmSource[i] != nullptr) {
      const int32_t fm = static_cast<uint16_t>(pitchFmSource[i]->output + 32768);
      acc += static_cast<uint32_t>(pitchFmDepth[i] * fm);
    }
    osc->setPitch(static_cast<uint16_t>(acc >> 16));
    const int16_t s = static_cast<int16_t>(scaleU16(osc->nextSample(), osc->level));
    osc->output = s;
    if (i == 0 || pitchFmSource[i - 1] == nullptr) {
      mix = wrap16(mix + s);
    }
  }

  if (voiceFilterOn) {
    uint32_t c = 0;  // wraps; the cutoff offset is its high half
    if (cutoffEnvOn) {
      int16_t t = wrap16(cutoffBoost + cutoffEnvDepth);
      if (t > 255) {
        t = 255;
      }
      c += static_cast<uint32_t>(static_cast<int32_t>(filterEnvelope->output) * t);
    } else {
      c += static_cast<uint32_t>(static_cast<uint16_t>(cutoffBoost)) << 16;
    }
    if (cutoffLfoOn) {
      c += static_cast<uint32_t>(cutoffLfoDepth *
                                 static_cast<int32_t>(static_cast<uint16_t>(modulator->output)));
    }
    filter.setCutoffOffset(static_cast<int16_t>(static_cast<uint16_t>(c >> 16)));
    mix = filter.process(mix);
  }

  if (postSmootherOn) {
    postSmoother1 = wrap16(mix + sar(postSmoother1, 2) - sar(mix, 2));
    postSmoother2 = wrap16(postSmoother1 + sar(postSmoother2, 2) - sar(postSmoother1, 2));
    mix = postSmoother2;
  }

  mix = static_cast<int16_t>(scaleU16(mix, ampEnvelope->output));
  return mix;
}

}  // namespace kv
