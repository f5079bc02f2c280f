// The one effects unit and the one voice of the process.
#pragma once

#include "effects/effects_unit.h"
#include "engine/synth_engine.h"

namespace kv {

extern EffectsUnit effectsUnit;
extern SynthEngine synthEngine;

}  // namespace kv
