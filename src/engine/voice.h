// What a run of the voice steps: the plan the engine compiles from its
// configuration, and the units and running values the kernels
// (voice_kernels.cpp) read and write as they execute it.
#pragma once

#include <cstdint>

#include "shaping/envelope.h"
#include "shaping/filter.h"
#include "sources/generator.h"
#include "sources/modulators.h"

namespace kv {

constexpr int kOscillatorSlots = 3;
constexpr uint32_t kRunLength = 256;  // computed samples rendered stage by stage

// The curves of a run, one level per computed sample.
enum class Curve : uint8_t { amplitude, pitch, filter };

// The kind of oscillator in a slot, as the slot's variant holds it.
enum class OscillatorKind : uint8_t { wave, noise, harmonic };

// How an active slot runs through a run: what moves its pitch and where its
// samples go. Steady: only a new sequence pitch retunes it. Swept: an offset
// from the modulator or an envelope, or a glide, retunes it every sample.
// Fm: the next slot's output modulates it too. Heard slots add into the mix;
// the run's one heard slot with nothing after it amplifies in its own loop
// ("alone"); a slot that modulates the one before is not heard.
enum class SlotMode : uint8_t {
  steadyHeard,
  steadyAlone,
  steadyModulator,
  sweptHeard,
  sweptAlone,
  sweptModulator,
  fmHeard,
  fmModulator,
};
constexpr int kSlotModes = 8;

struct SlotPlan {
  Generator* osc = nullptr;
  OscillatorKind kind = OscillatorKind::wave;
  SlotMode mode = SlotMode::steadyHeard;
  uint8_t slot = 0;                   // its index, for pitchBase
  Curve envCurve = Curve::amplitude;  // the pitch envelope's curve, while env
  bool lfo = false;                   // the modulator moves its pitch
  bool env = false;                   // an envelope moves its pitch
  const Generator* fm = nullptr;      // the next slot, while it modulates this one
  bool follows = false;               // takes its pitch from the sequence
  bool heard = false;                 // adds into the mix
  bool inStep = false;                // steps with the others of the run, sample by sample
  bool feedsStep = false;             // its frequency modulation feeds the slots in step
  bool fmFromBus = false;             // in step, and modulated by a slot that runs before them
  bool ontoBus = false;               // in step, and modulates a slot that runs after them
  int32_t lfoDepth = 0;               // pitch index units per full scale
  int32_t envDepth = 0;
  int32_t fmDepth = 0;  // 0 without fm
};

// What the modulator stage does in a run.
enum class ModulatorRun : uint8_t {
  idle,    // nothing reads it, or the slots step it (random in step)
  silent,  // the null modulator is read: zeros
  wave,
  random,
};

struct VoicePlan {
  SlotPlan slots[kOscillatorSlots];  // the active ones, in slot order
  int active = 0;
  ModulatorRun modulator = ModulatorRun::idle;
  // The random modulator and noise oscillators draw from one generator, so
  // that the slots and the modulator step together, sample by sample.
  bool randomInStep = false;
  bool together = false;  // the inStep slots step together, sample by sample
  // The inStep slots are heard noise slots alone, so their draws can be dealt
  // out after their holds have run (the pitch alone times a draw), in parts
  // from one draw of the random modulator in step to the next.
  bool drawsApart = false;
  int highestInStep = -1;  // the last slot in step, -1 none
  bool amplified = false;  // the one slot amplifies in its own loop
  bool curve = false;      // note events are on: the sequence pitch moves
  bool pitchEnvelope = false;
  bool filterEnvelope = false;
  bool voiceFilter = false;
  Curve cutoffCurve = Curve::amplitude;
  bool cutoffEnv = false;  // the cutoff follows cutoffCurve, else the note's boost
  bool cutoffLfo = false;
  int16_t cutoffEnvDepth = 0;
  int16_t cutoffLfoDepth = 0;
  bool postSmoother = false;
};

struct Voice {
  VoicePlan plan;
  PitchCurve pitchCurve;  // sequence pitch, pitch index units
  Envelope envelopes[3];  // amplitude, pitch, filter; 16-bit levels
  WaveLfo waveLfo;
  RandomLfo randomLfo;
  Filter filter;
  int16_t pitchBase[kOscillatorSlots] = {};  // sequence pitch is added to it
  int16_t cutoffBoost = 0;                   // of the current note, in cutoff steps / 2
  int16_t cutoffOffset = 0;  // modulation offset the filter's coefficients are computed for
  int16_t postSmoother1 = 0;
  int16_t postSmoother2 = 0;
};

}  // namespace kv
