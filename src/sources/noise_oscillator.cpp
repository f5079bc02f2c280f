/*
 * Prepares the noise oscillator for a render, resetting its hold and its line before tuning it.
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
  // Lines need this: with smooth set, setPitch leaves holdLength alone and only a draw refreshes
  // it.
  holdLength = holdFromPitch();
}

}  // namespace kv
