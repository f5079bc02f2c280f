#include "engine/globals.h"

#include "platform/float_mode.h"

namespace kv {

namespace {
// Static initialisation runs on the loading thread in whatever floating-point
// mode the host left there; the tables it builds need the library's.
FloatModeGuard initialisationMode;
}  // namespace

// Defined together so that construction runs effects unit first and
// destruction engine first.
EffectsUnit effectsUnit;
SynthEngine synthEngine{effectsUnit};

namespace {
const bool initialised = (initialisationMode.end(), true);
}  // namespace

}  // namespace kv
