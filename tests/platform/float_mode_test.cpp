/*
 * Puts the thread into a floating-point mode unlike the library's and checks that the guard
 * switches modes, restores the host's and steps aside for callbacks. Without the MXCSR macro no
 * tests are built.
 */
#include "platform/float_mode.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

#ifdef KV2WAV_FLOAT_MXCSR
#include <xmmintrin.h>

constexpr unsigned kHost = 0x1F80u | 0x8000u | 0x6000u | 0x0040u;  // FTZ, toward zero, DAZ
constexpr unsigned kLibrary = 0x1F80u;

unsigned control() {
  // Drops the six sticky exception flags, which ordinary arithmetic sets, so that only mode bits
  // are compared.
  return _mm_getcsr() & ~0x3Fu;
}

// Arithmetic that tells the modes apart: a subnormal result, a subnormal
// input and a rounding.
struct Probe {
  double tiny;
  double sum;
  double rounded;
};
Probe probe() {
  // Volatile keeps the compiler from folding these sums at build time, where the runtime mode
  // would have no effect. One plus three quarters of an epsilon rounds up to 1 + epsilon in
  // nearest mode, but down to 1.0 toward zero.
  volatile double small = DBL_MIN;
  volatile double subnormal = DBL_MIN / 4.0;
  volatile double one = 1.0;
  volatile double threeQuartersUlp = DBL_EPSILON * 0.75;
  return {small / 4.0, subnormal + subnormal, one + threeQuartersUlp};
}

class FloatMode : public ::testing::Test {
 protected:
  void SetUp() override { _mm_setcsr(kHost); }
  void TearDown() override { _mm_setcsr(kLibrary); }
};

TEST_F(FloatMode, GuardSetsTheLibraryModeAndRestoresTheHosts) {
  const Probe host = probe();
  EXPECT_EQ(host.tiny, 0.0) << "the host flushes to zero";
  Probe inside;
  {
    kv::FloatModeGuard guard;
    EXPECT_EQ(control(), kLibrary);
    inside = probe();
  }
  EXPECT_EQ(control(), kHost);
  EXPECT_EQ(inside.tiny, DBL_MIN / 4.0);
  EXPECT_EQ(inside.sum, DBL_MIN / 2.0);
  EXPECT_EQ(host.rounded, 1.0);
  EXPECT_EQ(inside.rounded, 1.0 + DBL_EPSILON);
}

TEST_F(FloatMode, CallbacksRunInTheHostsModeAndNestedCallsGuardAgain) {
  kv::FloatModeGuard outer;
  {
    kv::FloatModeGuard nested;
    unsigned inCallback = 0, inNestedCall = 0, afterNestedCall = 0;
    // The callback gets the host's mode even from under two guards, and a guard made inside it
    // must hand back that mode, not the library's.
    kv::FloatModeGuard::asCaller([&] {
      inCallback = control();
      {
        kv::FloatModeGuard call;
        inNestedCall = control();
      }
      afterNestedCall = control();
    });
    EXPECT_EQ(inCallback, kHost);
    EXPECT_EQ(inNestedCall, kLibrary);
    EXPECT_EQ(afterNestedCall, kHost);
    EXPECT_EQ(control(), kLibrary);
  }
  EXPECT_EQ(control(), kLibrary);
  outer.end();
  EXPECT_EQ(control(), kHost);
}

TEST_F(FloatMode, EndingEarlyRestoresOnce) {
  kv::FloatModeGuard guard;
  guard.end();
  EXPECT_EQ(control(), kHost);
  // Changing the mode by hand makes a second restore visible, since it would bring back kHost.
  _mm_setcsr(kLibrary);
  guard.end();
  EXPECT_EQ(control(), kLibrary) << "a second end changed the mode";
}

TEST_F(FloatMode, WithoutAGuardCallbacksRunAsTheyAre) {
  unsigned inCallback = 0;
  kv::FloatModeGuard::asCaller([&] { inCallback = control(); });
  EXPECT_EQ(inCallback, kHost);
}
#endif

}  // namespace
