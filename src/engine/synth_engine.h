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
  // ticks of samplesPerTick samples. Nothing is left to play until play.
  DerivedSettings configure(const Preset& preset, double samplesPerTick);
  // passes passes to start after the one in progress; releasePass: the last
  // of them fires no notes.
  void play(uint32_t passes, bool releasePass);

  // Fills output()[0..n-1]; a larger n counts as kEngineBufferSize.
  // Returns the samples synthesised, n minus the silence after the last pass.
  uint32_t render(uint32_t n);
  const int16_t* output() const { return outputBuffer_; }
  // Level of the current note, read by the effects unit.
  double stepLevel() const { return stepLevel_; }
  double samplesPerTick() const { return samplesPerTick_; }  // of the last configuration
  uint32_t passLength() const { return passLength_; }        // output samples per pass
  uint32_t passesLeft() const { return passesLeft_; }
  // Every computed sample fills two output positions.
  bool halfRate() const { return halfRate_; }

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

 private:
  friend class EngineInspector;  // the tests' view of the state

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
  // Compiles the configuration into the voice's plan: after configure, and
  // wherever what it reads changes (the release pass, the live render's
  // changes).
  void planVoice();
  // Gives the slot its pitchBase, or only stores it where modulation retunes
  // every sample.
  void retuneSlotPitch(int slot);
  void holdSequencePitch(uint16_t from, uint16_t to, uint32_t ticks);

  double samplesPerTick_ = kInitialSamplesPerTick;
  // Working table of the waveform builders; carries over from one
  // configuration to the next.
  WaveScratch waveScratch_ = {};
  // Testing: step every run's oscillators together, sample by sample, as
  // runs whose slots share state always are.
  bool sampleMajorAlways_ = false;
  int16_t outputBuffer_[kEngineBufferSize] = {};
  Voice voice_;                  // the units a run steps, and the plan it follows
  bool sequenceActive_ = false;  // the step list is used and holds a note
  bool noteEventsOn_ = false;    // the pass fires notes and steps the pitch curve
  bool tailPass_ = false;        // the last pass is a release pass
  // Note table, one entry per note in step order. noteStart_ holds output
  // sample positions within a pass, -1 after the last note; entry kSteps is
  // a permanent -1 so that a full table ends too.
  int32_t noteStart_[kSteps + 1] = {};
  bool noteRetrigger_[kSteps] = {};
  int16_t noteCutoffBoost_[kSteps] = {};
  double noteStepLevel_[kSteps] = {};
  bool followSequence_[kOscillatorSlots] = {};
  bool retriggerFilterEnv_ = false;
  bool retriggerAmpEnv_ = false;
  bool keepPhase_ = false;              // oscillators keep their phase at restarts
  Envelope* filterEnvelope_ = nullptr;  // the amplitude envelope while off
  Envelope* pitchEnvelope_ = nullptr;   // the amplitude envelope while off
  bool pitchEnvelopeOn_ = false;
  bool filterEnvelopeOn_ = false;
  // A slot keeps its object while it is off; a kind change gives fresh state.
  OscillatorSlot slots_[kOscillatorSlots];
  Generator* oscillators_[kOscillatorSlots] = {};  // the slot's object, null while it is off
  Generator* modulator_ = nullptr;  // the voice's wave or random modulator, or nullModulator_
  NullModulator nullModulator_;
  Random random_;  // of the noise oscillators and the random modulator; seeded at every start
  Generator* pitchLfoSource_[kOscillatorSlots] = {};
  Generator* pitchFmSource_[kOscillatorSlots] = {};  // the next slot's oscillator
  Envelope* pitchEnvSource_[kOscillatorSlots] = {};
  int16_t pitchLfoDepth_[kOscillatorSlots] = {};  // pitch index units per full scale
  int16_t pitchEnvDepth_[kOscillatorSlots] = {};
  int16_t pitchFmDepth_[kOscillatorSlots] = {};
  int16_t configuredPitch_[kOscillatorSlots] = {};  // basePitch after configuration
  uint16_t slotOffset_[kOscillatorSlots] = {};      // configuredPitch_ less the slot's tune
  uint32_t passesLeft_ = 0;
  uint32_t position_ = 0;  // output samples into the current pass
  uint32_t passLength_ = 0;
  int32_t noteIndex_ = 0;  // next note table entry
  bool halfRate_ = false;
  bool voiceFilterOn_ = false;
  int16_t cutoffEnvDepth_ = 0;
  int16_t cutoffLfoDepth_ = 0;
  bool cutoffEnvOn_ = false;
  bool cutoffLfoOn_ = false;
  bool postSmootherOn_ = false;
  double stepLevel_ = 1.0;
  LiveVoice liveVoice_ = LiveVoice::pattern;
  int32_t liveNoteNumber_ = 0;  // note of the single live voice's configured pitches

  EffectsUnit& effects_;
};

}  // namespace kv
