// The monophonic voice: three oscillator slots, one low-frequency modulator,
// three envelopes, the voice filter with its post smoother, and the step
// sequencer. It renders mono 16-bit blocks that the effects unit turns into
// stereo frames.
#pragma once

#include <cstdint>

#include "shaping/envelope.h"
#include "shaping/filter.h"
#include "sources/generator.h"
#include "sources/modulators.h"

namespace kv {

class EffectsUnit;
struct Preset;

constexpr uint32_t kEngineBufferSize = 44132;  // samples of outputBuffer
constexpr int kOscillatorSlots = 3;
constexpr int kSteps = 128;
constexpr uint32_t kRunLength = 256;  // computed samples rendered stage by stage

// Kinds of oscillator object a slot can hold.
constexpr uint8_t kKindNone = 0;
constexpr uint8_t kKindWave = 1;
constexpr uint8_t kKindNoise = 3;
constexpr uint8_t kKindHarmonic = 4;

// filterMode values with a meaning of their own; every other value is the plain filter.
constexpr int16_t kFilterModeOff = 8787;
constexpr int16_t kFilterModeSmoothed = 8789;

class SynthEngine {
 public:
  // effects is the unit the configuration sets up along with the voice.
  explicit SynthEngine(EffectsUnit& effects);
  virtual ~SynthEngine();
  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;

  // Sets the engine and the effects unit up from the render's working copy of
  // a preset and starts it; writes barCount, may clear linkDepth words and fix
  // harmonicLevels[0]. Returns 1, or 0 when an oscillator object or the
  // output buffer could not be had: the engine then renders only silence.
  int configure(Preset& preset);

  // Fills outputBuffer[0..n-1]; a larger n counts as kEngineBufferSize.
  // Returns the samples synthesised, n minus the silence after the last pass
  // (0 and nothing written without a buffer).
  uint32_t render(uint32_t n);

  int16_t* outputBuffer = nullptr;  // kEngineBufferSize samples, owned
  PitchCurve pitchCurve;            // sequence pitch, pitch index units
  uint8_t sequenceActive = 0;       // the step list is used and holds a note
  uint8_t noteEventsOn = 0;         // the pass fires notes and steps pitchCurve
  uint8_t tailPass = 0;             // the last pass is a release pass
  // Note table, one entry per note in step order. noteStart holds output
  // sample positions within a pass, -1 after the last note; entry kSteps is
  // a permanent -1 so that a full table ends too.
  int32_t noteStart[kSteps + 1] = {};
  uint8_t noteRetrigger[kSteps] = {};
  int16_t noteCutoffBoost[kSteps] = {};
  double noteStepLevel[kSteps] = {};
  int16_t followSequence[kOscillatorSlots] = {};
  int16_t retriggerFilterEnv = 0;
  int16_t retriggerAmpEnv = 0;
  int16_t keepPhase = 0;  // oscillators keep their phase at restarts
  Envelope* ampEnvelope = nullptr;
  Envelope* filterEnvelope = nullptr;  // the amplitude envelope while off
  Envelope* pitchEnvelope = nullptr;   // the amplitude envelope while off
  Envelope envelopes[3];               // amplitude, pitch, filter; 16-bit levels
  uint8_t pitchEnvelopeOn = 0;
  uint8_t filterEnvelopeOn = 0;
  Generator* ownedOscillators[kOscillatorSlots] = {};  // kept across configurations
  uint8_t oscillatorKind[kOscillatorSlots] = {};       // kKind* of ownedOscillators
  Generator* oscillators[kOscillatorSlots] = {};       // null while the slot is off
  Generator* modulator = nullptr;                      // one of the three below
  bool modulatorRead = false;  // a pitch or the cutoff follows the modulator
  WaveLfo waveLfo;
  RandomLfo randomLfo;
  NullModulator nullModulator;
  Generator* pitchLfoSource[kOscillatorSlots] = {};
  Generator* pitchFmSource[kOscillatorSlots] = {};  // the next slot's oscillator
  Envelope* pitchEnvSource[kOscillatorSlots] = {};
  int16_t pitchLfoDepth[kOscillatorSlots] = {};  // pitch index units per full scale
  int16_t pitchEnvDepth[kOscillatorSlots] = {};
  int16_t pitchFmDepth[kOscillatorSlots] = {};
  int16_t pitchBase[kOscillatorSlots] = {};        // sequence pitch is added to it
  int16_t configuredPitch[kOscillatorSlots] = {};  // basePitch after configuration
  uint32_t passesLeft = 0;
  uint32_t position = 0;    // output samples into the current pass
  uint32_t passLength = 0;  // output samples per pass
  int32_t noteIndex = 0;    // next note table entry
  int16_t halfRate = 0;     // every computed sample fills two positions
  int16_t mix = 0;          // the sample being built
  uint8_t voiceFilterOn = 0;
  Filter filter;
  int16_t cutoffEnvDepth = 0;
  int16_t cutoffLfoDepth = 0;
  uint8_t cutoffEnvOn = 0;
  uint8_t cutoffLfoOn = 0;
  uint8_t postSmootherOn = 0;
  int16_t postSmoother2 = 0;
  int16_t postSmoother1 = 0;
  int16_t cutoffBoost = 0;   // of the current note, in cutoff steps / 2
  int16_t cutoffOffset = 0;  // modulation offset the filter's coefficients are computed for
  double stepLevel = 1.0;    // level of the current note, read by the effects unit

 private:
  void configureEnvelopes(const Preset& preset);
  void configureModulator(const Preset& preset);
  bool configureOscillators(Preset& preset);
  // Kind of the slot's object after making sure it exists; kKindNone when it
  // could not be created.
  uint8_t selectOscillator(int slot, const Preset& preset);
  void configureFilter(const Preset& preset);
  int configureSequence(const Preset& preset);
  void start(const Preset& preset, uint32_t length, int16_t halfRateFlag, bool reconfigureEffects);
  void startPass();
  // The note event of the sequencer step: retriggers and accent values.
  void fireNote();
  void resetPitchBase();
  // Without a sequence every pass replays the envelopes that are in use.
  void rewindEnvelopes();
  // Gives each active oscillator its pitchBase as basePitch and retunes it.
  void tuneToPitchBase();
  void renderSegment(int16_t* out, uint32_t count);
  void renderRun(int16_t* voice, uint32_t n);

  EffectsUnit& effects;
};

}  // namespace kv
