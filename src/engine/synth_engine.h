// The monophonic voice: three oscillator slots, one low-frequency modulator,
// three envelopes, the voice filter with its post smoother, and the step
// sequencer. It renders mono 16-bit blocks that the effects unit turns into
// stereo frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "base/intmath.h"
#include "base/timebase.h"
#include "dsp/random.h"
#include "engine/voice.h"
#include "shaping/envelope.h"
#include "shaping/filter.h"
#include "sources/generator.h"
#include "sources/harmonic_oscillator.h"
#include "sources/modulators.h"
#include "sources/noise_oscillator.h"
#include "sources/wave_oscillator.h"
#include "sources/waveforms.h"

namespace kv {

class EffectsUnit;
struct Preset;
struct FilterSettings;
struct EnvelopeSettings;
struct GeneratorSettings;

constexpr uint32_t kEngineBufferSize = 44132;  // samples of outputBuffer
constexpr int kSteps = 128;

// An oscillator slot holds the object of its kind in place; empty until the
// slot is first used.
using OscillatorSlot =
    std::variant<std::monostate, WaveOscillator, NoiseOscillator, HarmonicOscillator>;

// Calls f with the slot's object, if it holds one. A switch rather than
// std::visit, so that the calls in the sample loops are inlined.
template <class F>
void visitOscillator(OscillatorSlot& slot, F&& f) {
  switch (slot.index()) {
    case 1:
      f(*std::get_if<1>(&slot));
      break;
    case 2:
      f(*std::get_if<2>(&slot));
      break;
    case 3:
      f(*std::get_if<3>(&slot));
      break;
    default:
      break;
  }
}
static_assert(std::variant_size_v<OscillatorSlot> == 4);

// Pitch index of a note number: 100 steps a semitone, note 0 at 2400.
constexpr uint16_t notePitch(int32_t note) {
  return wrapU16(note * 100 + 2400);
}

// filterMode values with a meaning of their own; every other value is the plain filter.
constexpr int16_t kFilterModeOff = 8787;
constexpr int16_t kFilterModeSmoothed = 8789;

// Bars of the preset's step sequence: 0 when it plays none, else up to the
// bar of the last note (1 without notes).
int sequenceBars(const Preset& preset);
// Output samples of one pass of the preset, as configure sets passLength, at
// perTick output samples per tick; reads nothing but its arguments.
uint32_t passLengthFor(const Preset& preset, double perTick);

// What a configuration derives from the preset, for its caller.
struct DerivedSettings {
  int barCount = 0;                              // bars of the step sequence, 0 when it plays none
  int16_t linkDepth[kOscillatorSlots] = {};      // in force: 0 where the slot is off
  int16_t firstHarmonic[kOscillatorSlots] = {};  // harmonicLevels[0] in force
};

class SynthEngine {
 public:
  // effects is the unit the configuration sets up along with the voice.
  explicit SynthEngine(EffectsUnit& effects);
  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;

  // Sets the engine and the effects unit up from a preset and starts it, with
  // ticks of samplesPerTick samples.
  DerivedSettings configure(const Preset& preset, double samplesPerTick);

  // Fills outputBuffer[0..n-1]; a larger n counts as kEngineBufferSize.
  // Returns the samples synthesised, n minus the silence after the last pass.
  uint32_t render(uint32_t n);

  // The live render (live_voice.cpp), after configure. pattern: the step
  // sequence loops without end. single: each note plays the single note at
  // its pitch for one pass. sequenced: the notes come from events instead of
  // the step list, in one endless pass.
  enum class LiveVoice : uint8_t { pattern, single, sequenced };
  void startLive(LiveVoice mode, const Preset& preset);
  // A note event: tied when a key is still held (no restart; a sequenced
  // voice glides over one step), accented at the preset's accent settings.
  void liveNote(int32_t note, bool tied, bool accent, const Preset& preset);
  // Ends the sound of the voice; the effects keep running on silence.
  void liveSilence();
  // What a configuration reads of the state an earlier render left, so that
  // a live render can configure again as if for the first time.
  struct CarryOver {
    WaveScratch scratch;
    std::size_t kind[kOscillatorSlots];
    uint16_t glideTime[kOscillatorSlots];
    uint32_t glideAccumulator[kOscillatorSlots];
  };
  void saveCarryOver(CarryOver& carry) const;
  void restoreCarryOver(const CarryOver& carry);
  // stepLevel after n more output positions without events.
  double stepLevelAfter(uint32_t n) const;
  // A part set up again from the preset with its running state kept.
  void retuneFilter(const Preset& preset);
  void retuneEnvelope(int which, const Preset& preset);
  void retuneOscillator(int slot, const Preset& preset);
  void retuneModulator(const Preset& preset);
  void retuneAccents(const Preset& preset);

  double samplesPerTick = kInitialSamplesPerTick;  // of the last configuration
  // Working table of the waveform builders; carries over from one
  // configuration to the next.
  WaveScratch waveScratch = {};
  // Testing: step every run's oscillators together, sample by sample, as
  // runs whose slots share state always are.
  bool sampleMajorAlways = false;
  int16_t outputBuffer[kEngineBufferSize] = {};
  // The units a run steps, and the plan it follows.
  Voice voice;
  bool sequenceActive = false;  // the step list is used and holds a note
  bool noteEventsOn = false;    // the pass fires notes and steps pitchCurve
  bool tailPass = false;        // the last pass is a release pass
  // Note table, one entry per note in step order. noteStart holds output
  // sample positions within a pass, -1 after the last note; entry kSteps is
  // a permanent -1 so that a full table ends too.
  int32_t noteStart[kSteps + 1] = {};
  bool noteRetrigger[kSteps] = {};
  int16_t noteCutoffBoost[kSteps] = {};
  double noteStepLevel[kSteps] = {};
  bool followSequence[kOscillatorSlots] = {};
  bool retriggerFilterEnv = false;
  bool retriggerAmpEnv = false;
  bool keepPhase = false;  // oscillators keep their phase at restarts
  Envelope* ampEnvelope = nullptr;
  Envelope* filterEnvelope = nullptr;  // the amplitude envelope while off
  Envelope* pitchEnvelope = nullptr;   // the amplitude envelope while off
  bool pitchEnvelopeOn = false;
  bool filterEnvelopeOn = false;
  // A slot keeps its object while it is off; a kind change gives fresh state.
  OscillatorSlot slots[kOscillatorSlots];
  Generator* oscillators[kOscillatorSlots] = {};  // the slot's object, null while it is off
  Generator* modulator = nullptr;    // the voice's wave or random modulator, or nullModulator
  NullModulator nullModulator;
  Random random;  // of the noise oscillators and the random modulator; seeded at every start
  Generator* pitchLfoSource[kOscillatorSlots] = {};
  Generator* pitchFmSource[kOscillatorSlots] = {};  // the next slot's oscillator
  Envelope* pitchEnvSource[kOscillatorSlots] = {};
  int16_t pitchLfoDepth[kOscillatorSlots] = {};  // pitch index units per full scale
  int16_t pitchEnvDepth[kOscillatorSlots] = {};
  int16_t pitchFmDepth[kOscillatorSlots] = {};
  int16_t configuredPitch[kOscillatorSlots] = {};  // basePitch after configuration
  uint16_t slotOffset[kOscillatorSlots] = {};      // configuredPitch less the slot's tune
  uint32_t passesLeft = 0;
  uint32_t position = 0;    // output samples into the current pass
  uint32_t passLength = 0;  // output samples per pass
  int32_t noteIndex = 0;    // next note table entry
  bool halfRate = false;    // every computed sample fills two positions
  bool voiceFilterOn = false;
  int16_t cutoffEnvDepth = 0;
  int16_t cutoffLfoDepth = 0;
  bool cutoffEnvOn = false;
  bool cutoffLfoOn = false;
  bool postSmootherOn = false;
  double stepLevel = 1.0;  // level of the current note, read by the effects unit
  LiveVoice liveVoice = LiveVoice::pattern;
  int32_t liveNoteNumber = 0;  // note of the single live voice's configured pitches

 private:
  void configureEnvelopes(const Preset& preset);
  void configureModulator(const Preset& preset);
  void configureOscillators(const Preset& preset, DerivedSettings& derived);
  // The slot's object of kind Osc, made in place when the slot held another.
  template <class Osc>
  Osc& oscillatorIn(int slot);
  void configureFilter(const Preset& preset);
  void setCutoffModulation(const FilterSettings& f);
  int configureSequence(const Preset& preset);
  void start(uint32_t length, bool halfRateOn);
  void startPass();
  // The note event of the sequencer step: retriggers and accent values.
  void fireNote();
  // What a note does as it starts: retrigger restarts the envelopes and the
  // oscillators that follow the sequence.
  void startNote(bool retrigger, int16_t boost, double level);
  void resetPitchBase();
  // Without a sequence every pass replays the envelopes that are in use.
  void rewindEnvelopes();
  // Gives each active oscillator its pitchBase as basePitch and retunes it.
  void tuneToPitchBase();
  bool followsSequence() const;
  void renderSegment(int16_t* out, uint32_t count);

  // Compiles the configuration into voice.plan: after configure, and
  // wherever what it reads changes (the release pass, the live render's
  // changes).
  void planVoice();
  // Gives the slot its pitchBase, or only stores it where modulation retunes
  // every sample.
  void retuneSlotPitch(int slot);
  void holdSequencePitch(uint16_t from, uint16_t to, uint32_t ticks);

  EffectsUnit& effects;
};

}  // namespace kv
