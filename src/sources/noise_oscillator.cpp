/*
 * Draws a random value once per hold and outputs it as steps or lines. The hold follows the pitch
 * through the period table; steps take a new pitch at once, lines at their next draw.
 */
#include "sources/noise_oscillator.h"

#include "base/intmath.h"
#include "sources/tables.h"

namespace kv {

void NoiseOscillator::configure(Random& generator, uint16_t base, uint16_t gain, uint16_t,
                                int32_t addOctave, int32_t addUpper, int32_t detuneFlag) {
  random = &generator;
  pitch = basePitch = base;
  level = gain;
  output = 0;
  current = target = 32768.0;
  slope = 0.0;
  smooth = detuneFlag == 0;
  holdCounter = 0;
  holdShift = addOctave != 0 ? 3 : 2;
  if (addUpper != 0) {
    ++holdShift;
  }
  forceRetune(*this, 0);
  holdLength = holdFromPitch();
}

// Index 8100 has a period of 100 samples, so a shift of 2 gives a hold of 25.
uint16_t NoiseOscillator::holdFromPitch() const {
  // pitch is clamped by setPitch; the lookup clamps again so a field written
  // from outside cannot index past the table.
  const uint16_t hold = wrapU16(tables->period[tables->clamp[pitch]] >> holdShift);
  return hold == 0 ? 1 : hold;
}

void NoiseOscillator::setPitch(uint16_t offset) {
  const uint16_t s = wrapU16(static_cast<int32_t>(basePitch) + offset);
  if (s == pitch) {
    return;
  }
  pitch = tables->clamp[s];
  // A line keeps its length until it ends, since slope was computed for it.
  if (!smooth) {
    holdLength = holdFromPitch();
  }
}

int16_t NoiseOscillator::nextSample() {
  ++holdCounter;
  if (holdCounter >= holdLength) {
    holdCounter = 0;
    // Doubling and wrapping spreads the draws over both signs: 20000 becomes −25536.
    const double v = wrap16(2 * random->next());
    if (!smooth) {
      target = v;
    } else {
      current = target;
      target = v;
      holdLength = holdFromPitch();
      slope = (target - current) / holdLength;
    }
  }
  if (!smooth) {
    return wrap16(truncToInt(target));
  }
  current = current + slope;
  return wrap16(truncToInt(current));
}

}  // namespace kv
