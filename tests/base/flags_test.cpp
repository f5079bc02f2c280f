/*
 * Checks that withFlags turns run-time bools into compile-time constants, passed to the callable
 * in the order of the flags, by rebuilding the input from what the callable received.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace kv;

// Every case of four flags calls f once, each constant in the flag's place.
TEST(WithFlags, EachFlagBecomesItsConstantInOrder) {
  for (int bits = 0; bits < 16; ++bits) {
    const bool a = (bits & 1) != 0, b = (bits & 2) != 0, c = (bits & 4) != 0, d = (bits & 8) != 0;
    int calls = 0, got = -1;
    withFlags(a, b, c, d, [&](auto ka, auto kb, auto kc, auto kd) {
      static_assert(std::is_same_v<decltype(ka), std::bool_constant<decltype(ka)::value>>);
      ++calls;
      got = (ka.value ? 1 : 0) | (kb.value ? 2 : 0) | (kc.value ? 4 : 0) | (kd.value ? 8 : 0);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, bits);
  }
}

TEST(WithFlags, OneFlagAndNone) {
  int got = 0;
  const bool on = true;
  // Each branch adds its own digit: the right ones give 1 + 1000 + 10000, a wrong one would add 10
  // or 100.
  withFlags(on, [&](auto k) { got += k.value ? 1 : 10; });
  withFlags(!on, [&](auto k) { got += k.value ? 100 : 1000; });
  withFlags([&] { got += 10000; });
  EXPECT_EQ(got, 11001);
}
