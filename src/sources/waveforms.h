// Builders of 4096-entry cycles in a scratch table, and the harmonic mixes
// that combine the scratch table into an oscillator's table.
#pragma once

#include <cstdint>

#include "sources/tables.h"

namespace kv {

// The builders' working table. It is state of a render: a shape that builds
// nothing replays what the last build left in it.
using WaveScratch = int16_t[kWaveSize];

// First ceil(width% of 4096) entries −32767, the rest +32767.
void buildPulse(WaveScratch& scratch, uint16_t width);
// From 0, rising for width >= 50 else falling, wrapping at ±32767.
void buildOscillatorRamp(WaveScratch& scratch, uint16_t width);
// From −32767 rising for width < 50, else from +32767 falling; stops at ±32767.
void buildLfoRamp(WaveScratch& scratch, uint16_t width);
// Sine-triangle blend: width 99 a sine, 50 nearly a triangle, 0 the curve 2t − sine.
void buildBlend(WaveScratch& scratch, uint16_t width);
// One plain sine cycle; entry k + 2048 is exactly −(entry k).
void buildSine(WaveScratch& scratch);

// Shape 0 pulse, 1 the given ramp, 2 blend; any other shape leaves the scratch table
// as the last build left it, so that cycle is replayed.
enum class Ramp { kOscillator, kLfo };
void buildShape(WaveScratch& scratch, int32_t shape, uint16_t width, Ramp ramp);

// table = half the scratch table + half the scratch table at twice the frequency, then
// copied back into the scratch table.
void mixOctave(WaveScratch& scratch, int16_t* table);
// table = half the scratch table + half of three compressed 1366-entry copies.
void mixThird(WaveScratch& scratch, int16_t* table);
// table = half the scratch table + half the scratch table at `factor` times the frequency.
void mixCompressed(WaveScratch& scratch, int16_t* table, int factor);

}  // namespace kv
