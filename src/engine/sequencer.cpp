/*
 * Translates the preset's step list into what the render loop follows: note starts in output
 * positions, a retrigger flag, boost and level per note, and one pitch curve for the pass. Steps
 * without a note are dropped, so all per-note arrays are indexed by note, not by step.
 */
#include "base/intmath.h"
#include "engine/synth_engine.h"
#include "preset/preset.h"

namespace kv {

namespace {

constexpr int32_t kTicksPerStep = 125;
constexpr int32_t kTicksPerBar = 2000;
constexpr int kStepsPerBar = 16;

}  // namespace

// The last note decides: on step 17 it gives 17 / 16 + 1 = 2 bars. An empty list still lasts one
// bar.
int sequenceBars(const Preset& preset) {
  if (preset.sequenceOn == 0) {
    return 0;
  }
  for (int s = kSteps - 1; s >= 0; --s) {
    if (preset.notes[s] >= 0) {
      return s / kStepsPerBar + 1;
    }
  }
  return 1;
}

int SynthEngine::configureSequence(const Preset& preset) {
  if (preset.sequenceOn == 0) {
    sequenceActive_ = false;
    noteEventsOn_ = false;
    return 0;
  }
  for (int i = 0; i < kOscillatorSlots; ++i) {
    followSequence_[i] = preset.followSequence[i] != 0;
  }
  retriggerFilterEnv_ = preset.retriggerFilterEnv != 0;
  retriggerAmpEnv_ = preset.retriggerAmpEnv != 0;
  sequenceActive_ = true;
  noteEventsOn_ = true;

  int32_t noteTick[kSteps];
  uint16_t stepPitch[kSteps];
  int noteStep[kSteps];
  int16_t noteSlide[kSteps];
  int j = 0;
  for (int s = 0; s < kSteps; ++s) {
    const int16_t n = preset.notes[s];
    if (n < 0) {
      continue;
    }
    stepPitch[j] = notePitch(n);
    noteStep[j] = s;
    noteSlide[j] = preset.slide[s];
    noteTick[j] = kTicksPerStep * s;
    // A note reached by a slide from the one before is not retriggered; the first note is.
    noteRetrigger_[j] = j == 0 || noteSlide[j - 1] == 0;
    if (preset.accent[s] == 0) {
      noteCutoffBoost_[j] = 0;
      noteStepLevel_[j] = 1.0;
    } else {
      noteCutoffBoost_[j] = static_cast<int16_t>(preset.accentCutoff / 2);
      noteStepLevel_[j] = preset.accentLevel * 0.015625 + 1.0;
    }
    ++j;
  }

  uint32_t ticks[kBreakpoints] = {};
  uint16_t pitches[kBreakpoints] = {};
  if (j == 0) {
    sequenceActive_ = false;
    noteEventsOn_ = false;
    noteStart_[0] = -1;
    voice_.pitchCurve.configure(ticks, pitches, samplesPerTick_);
    return sequenceBars(preset);
  }

  int c = 0;
  int32_t prevEnd = 0;  // ticks
  if (noteTick[0] != 0) {
    // Until the first note the curve holds the last note, as if the previous
    // pass were still sounding.
    pitches[0] = stepPitch[j - 1];
    ticks[1] = static_cast<uint32_t>(noteTick[0]);
    pitches[1] = stepPitch[j - 1];
    prevEnd = noteTick[0];
    c = 2;
  }
  for (int k = 0; k < j; ++k) {
    int32_t end;
    if (k < j - 1) {
      end = noteTick[k + 1];
    } else {
      // The last note lasts to the end of its bar. On step 20, prevEnd is 2500, so the end is 2500
      // - 4 * 125 + 2000 = 4000.
      end = prevEnd - (noteStep[k] % kStepsPerBar) * kTicksPerStep + kTicksPerBar;
    }
    // Slide value 2 moves the pitch through the whole note toward the next one, and from the last
    // note to the first.
    const uint16_t target = noteSlide[k] == 2 ? stepPitch[(k + 1) % j] : stepPitch[k];
    pitches[c] = stepPitch[k];
    ticks[c + 1] = static_cast<uint32_t>(end - prevEnd);
    pitches[c + 1] = target;
    int32_t startSample = truncToInt(noteTick[k] * samplesPerTick_);
    if (preset.doubleLength != 0) {
      // Each computed sample fills two output positions at double length, so starts double too.
      startSample = wrap32(static_cast<int64_t>(startSample) * 2);
    }
    noteStart_[k] = startSample;
    prevEnd = end;
    c += 2;
  }
  if (j < kSteps) {
    noteStart_[j] = -1;
  }
  voice_.pitchCurve.configure(ticks, pitches, samplesPerTick_);
  return sequenceBars(preset);
}

}  // namespace kv
