// The tests' view of an engine's private state, and the few places where a
// test sets it by hand.
#pragma once

#include "engine/synth_engine.h"

namespace kv {

class EngineInspector {
 public:
  explicit EngineInspector(SynthEngine& engine) : e_(engine) {}

  Voice& voice() { return e_.voice_; }
  const VoicePlan& plan() { return e_.voice_.plan; }
  int16_t* outputBuffer() { return e_.outputBuffer_; }
  OscillatorSlot& slot(int i) { return e_.slots_[i]; }
  Generator* oscillator(int i) { return e_.oscillators_[i]; }
  const Generator* modulator() { return e_.modulator_; }
  const Generator* nullModulator() { return &e_.nullModulator_; }
  int16_t configuredPitch(int i) { return e_.configuredPitch_[i]; }
  bool sequenceActive() { return e_.sequenceActive_; }
  bool noteEventsOn() { return e_.noteEventsOn_; }
  bool releasePass() { return e_.tailPass_; }
  int32_t noteStart(int i) { return e_.noteStart_[i]; }
  bool noteRetrigger(int i) { return e_.noteRetrigger_[i]; }
  int16_t noteCutoffBoost(int i) { return e_.noteCutoffBoost_[i]; }
  double noteStepLevel(int i) { return e_.noteStepLevel_[i]; }
  int32_t noteIndex() { return e_.noteIndex_; }
  uint32_t& position() { return e_.position_; }
  uint32_t& passLength() { return e_.passLength_; }
  // Set before configure: every run steps its slots together.
  bool& sampleMajorAlways() { return e_.sampleMajorAlways_; }

 private:
  SynthEngine& e_;
};

}  // namespace kv
