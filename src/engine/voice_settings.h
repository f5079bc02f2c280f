// What the voice derives from the preset's settings, shared by its
// configuration and the live render's changes.
#pragma once

#include <cstdint>

#include "engine/synth_engine.h"
#include "preset/preset.h"
#include "shaping/envelope.h"
#include "shaping/filter.h"

namespace kv {

constexpr int16_t kDepthScale = 12;  // pitch index units per step of a depth

FilterParams filterParams(const FilterSettings& f);
// Breakpoint times are ticks; a negative word would become an endless
// unsigned duration, so it counts as 0.
void envelopeBreakpoints(const EnvelopeSettings& s, uint32_t (&ticks)[kBreakpoints],
                         uint16_t (&levels)[kBreakpoints]);
void buildEnvelope(Envelope& envelope, const EnvelopeSettings& s, double samplesPerTick);
// A slot that is off links to nothing.
int16_t linkDepthInForce(const GeneratorSettings (&g)[4], int slot);
// The gains of the oscillator slots in the mix: shares of the heard slots'
// weights, full gain for a slot that modulates its neighbour.
void mixGains(const GeneratorSettings (&g)[4], uint16_t (&gain)[kOscillatorSlots]);

}  // namespace kv
