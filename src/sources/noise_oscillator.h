// Random values held for a quarter, an eighth or a sixteenth of the period of
// the pitch, as steps or joined by straight lines.
#pragma once

#include <cstdint>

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

}  // namespace kv
