// Random values held for a quarter, an eighth or a sixteenth of the period of
// the pitch, as steps or joined by straight lines.
#pragma once

#include <cstdint>

#include "base/intmath.h"
#include "dsp/random.h"
#include "sources/generator.h"
#include "sources/tables.h"

namespace kv {

class NoiseOscillator : public Generator {
 public:
  // Draws from random; width is ignored; addOctave and addUpper shorten the
  // hold; a non-zero detune selects steps, zero selects lines.
  void configure(Random& random, uint16_t basePitch, uint16_t level, uint16_t width,
                 int32_t addOctave, int32_t addUpper, int32_t detune);
  int16_t nextSample();
  void setPitch(uint16_t offset);
  // nextSample in two parts: the hold, whose draws come when the pitch alone
  // says, and the value, given what was drawn at each draw (drawn, 0..32767,
  // and the hold in force after it).
  bool advanceHold();
  void takeDraw(int32_t drawn, uint16_t hold);
  int16_t value();

  uint16_t holdShift = 0;    // right shift of the period: 2, 3 or 4
  uint16_t holdCounter = 0;  // samples since the last draw
  uint16_t holdLength = 1;   // samples between draws, at least 1
  bool smooth = false;       // lines instead of steps
  double current = 0.0;      // value on the line, sample units
  double target = 0.0;       // latest drawn value, sample units
  double slope = 0.0;        // change of current per sample
  Random* random = nullptr;  // the engine's generator, set by configure
  const PitchTables* tables = &pitchTables();

 private:
  uint16_t holdFromPitch() const;
};

// Per-sample paths, here so that the engine's sample loop can inline them.

inline uint16_t NoiseOscillator::holdFromPitch() const {
  // pitch is clamped by setPitch; the lookup clamps again so a field written
  // from outside cannot index past the table.
  const uint16_t hold = wrapU16(tables->period[tables->clamp[pitch]] >> holdShift);
  return hold == 0 ? 1 : hold;
}

inline void NoiseOscillator::setPitch(uint16_t offset) {
  const uint16_t s = wrapU16(static_cast<int32_t>(basePitch) + offset);
  if (s == pitch) {
    return;
  }
  pitch = tables->clamp[s];
  if (!smooth) {
    holdLength = holdFromPitch();
  }
}

inline bool NoiseOscillator::advanceHold() {
  ++holdCounter;
  if (holdCounter < holdLength) {
    return false;
  }
  holdCounter = 0;
  if (smooth) {
    holdLength = holdFromPitch();
  }
  return true;
}

inline void NoiseOscillator::takeDraw(int32_t drawn, uint16_t hold) {
  const double v = wrap16(2 * drawn);
  if (!smooth) {
    target = v;
  } else {
    current = target;
    target = v;
    slope = (target - current) / hold;
  }
}

inline int16_t NoiseOscillator::value() {
  if (!smooth) {
    return wrap16(truncToInt(target));
  }
  current = current + slope;
  return wrap16(truncToInt(current));
}

inline int16_t NoiseOscillator::nextSample() {
  if (advanceHold()) {
    takeDraw(random->next(), holdLength);
  }
  return value();
}

}  // namespace kv
