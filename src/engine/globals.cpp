#include "engine/globals.h"

namespace kv {

// Defined together so that construction runs effects unit first and
// destruction engine first.
EffectsUnit effectsUnit;
SynthEngine synthEngine{effectsUnit};

}  // namespace kv
