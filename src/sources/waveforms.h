// Builders of 4096-entry cycles in waveScratch, and the harmonic mixes that
// combine waveScratch into a table.
#pragma once

#include <cstdint>

namespace kv {

// First ceil(width% of 4096) entries −32767, the rest +32767.
void buildPulse(uint16_t width);
// From 0, rising for width >= 50 else falling, wrapping at ±32767.
void buildOscillatorRamp(uint16_t width);
// From −32767 rising for width < 50, else from +32767 falling; stops at ±32767.
void buildLfoRamp(uint16_t width);
// Sine-triangle blend: width 99 a sine, 50 nearly a triangle, 0 the curve 2t − sine.
void buildBlend(uint16_t width);
// One plain sine cycle.
void buildSine();

// Shape 0 pulse, 1 the given ramp, 2 blend; any other shape leaves waveScratch
// as the last build left it, so that cycle is replayed.
enum class Ramp { kOscillator, kLfo };
void buildShape(int32_t shape, uint16_t width, Ramp ramp);

// table = half waveScratch + half waveScratch at twice the frequency, then
// copied back into waveScratch.
void mixOctave(int16_t* table);
// table = half waveScratch + half of three compressed 1366-entry copies.
void mixThird(int16_t* table);
// table = half waveScratch + half waveScratch at `factor` times the frequency.
void mixCompressed(int16_t* table, int factor);

}  // namespace kv
