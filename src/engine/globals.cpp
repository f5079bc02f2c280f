#include "engine/globals.h"

#include "platform/float_mode.h"

namespace kv {

namespace {
// Static initialisation runs on the loading thread in whatever floating-point
// mode the host left there; anything it computes needs the library's.
FloatModeGuard initialisationMode;
}  // namespace

// Static initialisation builds its effects unit first and its engine second;
// destruction at unload runs the other way.
Renderer defaultRenderer;

namespace {
const bool initialised = (initialisationMode.end(), true);
}  // namespace

}  // namespace kv
