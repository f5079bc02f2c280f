/*
 * Saves, sets and restores the thread's floating-point control state. Live guards form a
 * per-thread chain from activeGuard through outer_, and each keeps the state it found, so the
 * outermost one holds the host's own mode.
 */
#include "platform/float_mode.h"

#ifdef KV2WAV_FLOAT_MXCSR
#include <xmmintrin.h>
#endif

namespace kv {

namespace {

#ifdef KV2WAV_FLOAT_MXCSR
// Every exception masked, round to nearest, FTZ and DAZ off, no flags.
constexpr uint32_t kLibraryMxcsr = 0x1F80;
#endif
#ifdef KV2WAV_FLOAT_X87
// Every exception masked, round to nearest, 53-bit precision.
constexpr uint16_t kLibraryX87 = 0x027F;
#endif

thread_local FloatModeGuard* activeGuard = nullptr;

}  // namespace

FloatState currentFloatState() {
  FloatState state;
#ifdef KV2WAV_FLOAT_MXCSR
  state.mxcsr = _mm_getcsr();
#ifdef KV2WAV_FLOAT_X87
  __asm__ volatile("fnstcw %0" : "=m"(state.x87));
#endif
#else
  std::fegetenv(&state.env);
#endif
  return state;
}

void setFloatState(const FloatState& state) {
#ifdef KV2WAV_FLOAT_MXCSR
  _mm_setcsr(state.mxcsr);
#ifdef KV2WAV_FLOAT_X87
  __asm__ volatile("fldcw %0" : : "m"(state.x87));
#endif
#else
  std::fesetenv(&state.env);
#endif
}

void setLibraryFloatState() {
#ifdef KV2WAV_FLOAT_MXCSR
  FloatState state;
  state.mxcsr = kLibraryMxcsr;
#ifdef KV2WAV_FLOAT_X87
  state.x87 = kLibraryX87;
#endif
  setFloatState(state);
#else
  std::fesetenv(FE_DFL_ENV);
#endif
}

// The initialisers read the old mode and the old guard before the body replaces both.
FloatModeGuard::FloatModeGuard() : saved_(currentFloatState()), outer_(activeGuard) {
  activeGuard = this;
  setLibraryFloatState();
}

void FloatModeGuard::end() {
  // Makes a second call harmless, so the destructor cannot restore the mode again after an early
  // end.
  if (!active_) {
    return;
  }
  active_ = false;
  setFloatState(saved_);
  if (activeGuard == this) {
    activeGuard = outer_;
  }
}

FloatModeGuard* FloatModeGuard::outermost() {
  FloatModeGuard* g = activeGuard;
  while (g != nullptr && g->outer_ != nullptr) {
    g = g->outer_;
  }
  return g;
}

// Empties the chain during a callback, so that a guard created inside it counts as outermost and
// saves the host's mode; enter puts the chain back.
FloatModeGuard* FloatModeGuard::leave() {
  FloatModeGuard* const g = activeGuard;
  activeGuard = nullptr;
  return g;
}

void FloatModeGuard::enter(FloatModeGuard* active) {
  activeGuard = active;
}

}  // namespace kv
