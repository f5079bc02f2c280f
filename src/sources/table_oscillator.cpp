#include "sources/table_oscillator.h"

#include "base/intmath.h"

namespace kv {

namespace {

constexpr int kPhaseShift = 20;  // top 12 of 32 phase bits index the table
constexpr int kDetuneSteps = 20;

}  // namespace

int16_t TableOscillator::nextSample() {
  if (!detune) {
    phase += increment;
    const int32_t a = table[phase >> kPhaseShift];
    phase += increment;
    const int32_t b = table[phase >> kPhaseShift];
    return static_cast<int16_t>(sar(a + b, 1));
  }
  phase += increment;
  detunePhase += detuneIncrement;
  int32_t sum = table[phase >> kPhaseShift] + table[detunePhase >> kPhaseShift];
  phase += increment;
  detunePhase += detuneIncrement;
  sum += table[phase >> kPhaseShift] + table[detunePhase >> kPhaseShift];
  return static_cast<int16_t>(sar(sum, 2));
}

void TableOscillator::setGlide(uint16_t time) {
  if (glideTime == 0) {
    glideAccumulator = static_cast<uint32_t>(pitch) << 16;
  }
  glideTime = wrapU16(time * 25);
  glideActive = glideTime;
}

void TableOscillator::retune(uint16_t offset, int octaveDown) {
  uint16_t index;
  if (glideActive == 0) {
    const uint16_t s = wrapU16(static_cast<int32_t>(basePitch) + offset);
    if (s == pitch) {
      return;
    }
    pitch = pitchClampTable[s];
    index = pitch;
  } else {
    const uint32_t t = glideActive;
    pitch = wrapU16(static_cast<int32_t>(basePitch) + offset);
    glideAccumulator =
        glideAccumulator + ((static_cast<uint32_t>(pitch) << 16) / t) - glideAccumulator / t;
    glidePitch = pitchClampTable[glideAccumulator >> 16];
    index = glidePitch;
  }
  // Above 13199 the table is flat, so the last entry stands in past its end.
  const int detuned = clamp(index + kDetuneSteps, 0, kPitchTableSize - 1);
  increment = incrementTable[index] >> octaveDown;
  detuneIncrement = incrementTable[detuned] >> octaveDown;
}

}  // namespace kv
