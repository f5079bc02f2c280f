// A renderer: all that a render reads and writes besides the shared tables.
// The voice with its oscillator slots, output buffer, random generator,
// waveform scratch table and tick length, and the effects unit with its lines
// and smoothers. What one render leaves in it (glides, the chorus line, the
// filters' state, ...) is what the next render on it starts from.
// Renderers share nothing else, so distinct renderers may render at the same
// time on different threads. About 3.3 MB, nearly all of it the effects
// unit's two lines, which it allocates zeroed and touches only as the effects use them.
#pragma once

#include <new>

#include "effects/effects_unit.h"
#include "engine/synth_engine.h"

namespace kv {

class Renderer {
 public:
  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Whether the effects unit got its lines; a renderer without them must not render.
  bool ready() const { return effects.allocated(); }
  // As a new renderer, keeping the effects unit's lines: what renders of
  // several presets, each as on a fresh renderer, reuse.
  void renew() {
    effects.renew();
    engine.~SynthEngine();
    new (&engine) SynthEngine(effects);
  }

  EffectsUnit effects;  // first: built before the engine, destroyed after it
  SynthEngine engine{effects};
};

}  // namespace kv
