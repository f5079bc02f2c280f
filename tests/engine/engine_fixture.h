// A fresh engine per test on the process's effects unit, and preset builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/globals.h"
#include "engine/synth_engine.h"
#include "engine_inspector.h"
#include "preset/preset.h"

namespace kv::test {

// The tick length the tests configure engines with.
inline double samplesPerTick = 44.1;

// One oscillator, no sequence, no voice filter, effects bypassed.
inline Preset plainPreset() {
  Preset p;
  p.tempo = 120;
  p.sequenceOff = 1;
  p.sequenceOn = 0;
  for (int16_t& n : p.notes) {
    n = -1;
  }
  p.filterMode = kFilterModeOff;
  p.effects.fxBypass = 1;
  return p;
}

// plainPreset playing the given steps as a sequence at note 24.
inline Preset sequencePreset(std::initializer_list<int> steps) {
  Preset p = plainPreset();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  for (int s : steps) {
    p.notes[s] = 24;
  }
  return p;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    samplesPerTick = 44.1;
    engine = std::make_unique<SynthEngine>(defaultRenderer.effects);
  }
  void TearDown() override { samplesPerTick = 44.1; }
  EngineInspector inspect() { return EngineInspector(*engine); }

  std::unique_ptr<SynthEngine> engine;
};

}  // namespace kv::test
