// The floating-point mode the library computes in: round to nearest, gradual
// underflow (no flush-to-zero, no denormals-are-zero), every exception
// masked. Renders are defined in that mode; hosts may run in any other.
#pragma once

#include <cfenv>
#include <cstdint>

namespace kv {

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define KV2WAV_FLOAT_MXCSR 1
#if defined(__i386__) || defined(_M_IX86)
#define KV2WAV_FLOAT_X87 1  // library calls there may compute on the x87 unit
#endif
#endif

// The floating-point control state of one thread.
struct FloatState {
#ifdef KV2WAV_FLOAT_MXCSR
  uint32_t mxcsr = 0;
#ifdef KV2WAV_FLOAT_X87
  uint16_t x87 = 0;
#endif
#else
  std::fenv_t env;
#endif
};

FloatState currentFloatState();
void setFloatState(const FloatState& state);
void setLibraryFloatState();

// Sets the library's mode for its lifetime and gives the thread its own back
// at the end. Guards nest; a host callback runs through asCaller.
class FloatModeGuard {
 public:
  FloatModeGuard();
  ~FloatModeGuard() { end(); }
  FloatModeGuard(const FloatModeGuard&) = delete;
  FloatModeGuard& operator=(const FloatModeGuard&) = delete;

  // Gives the thread its own mode back now; the destructor then does nothing.
  void end();

  // Runs f in the mode the thread had before its outermost guard (a host's
  // progress callback), then sets the library's again.
  template <typename F>
  static void asCaller(F&& f) {
    FloatModeGuard* outer = outermost();
    if (outer == nullptr) {
      f();
      return;
    }
    setFloatState(outer->saved_);
    FloatModeGuard* const active = leave();
    f();
    enter(active);
    setLibraryFloatState();
  }

 private:
  static FloatModeGuard* outermost();
  static FloatModeGuard* leave();
  static void enter(FloatModeGuard* active);

  FloatState saved_;
  FloatModeGuard* outer_ = nullptr;
  bool active_ = true;
};

}  // namespace kv
