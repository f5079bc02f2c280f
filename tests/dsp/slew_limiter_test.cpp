/*
 * Pins the arithmetic of SlewLimiter and shows that StepDivisor can stand in for its division. The
 * first tests fix step sizes, settling and reset with worked numbers. The later ones compare
 * StepDivisor with the plain `/` operator, first alone and then inside apply, over the numerators
 * and 16-bit jumps a limiter can meet.
 */
#include "dsp/slew_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

using namespace kv;

namespace {

// Sets the fields directly, so a test can combine any maxStep and state without going through
// setAmount.
SlewLimiter limiterAt(int32_t maxStep, int32_t state) {
  SlewLimiter l;
  l.maxStep = maxStep;
  l.state = state;
  l.enabled = true;
  return l;
}

}  // namespace

// The values fit 16384 * (100 - amount) / 100, truncated: 99 gives 163. Amount 100 would give 0
// that way, but 32 is expected, so the limiter still moves.
TEST(SlewLimiter, SetAmountGivesMaxStep) {
  const struct {
    int32_t amount;
    int32_t maxStep;
  } cases[] = {{100, 32}, {50, 8192}, {1, 16220}, {99, 163}};
  for (const auto& c : cases) {
    SlewLimiter l;
    l.state = 1234;
    l.setAmount(c.amount);
    EXPECT_EQ(l.maxStep, c.maxStep) << c.amount;
    EXPECT_TRUE(l.enabled);
    EXPECT_EQ(l.state, 1234) << "state carries over";
  }
}

// Amounts below 0 act like 0 and those above 100 like 100. 65535 counts as a large amount, not as
// -1.
TEST(SlewLimiter, AmountsOutsideRangeStayWithinOneTo16384) {
  const struct {
    int32_t amount;
    int32_t maxStep;
  } cases[] = {{0, 16384}, {-1, 16384}, {-32768, 16384}, {101, 32}, {32767, 32}, {65535, 32}};
  for (const auto& c : cases) {
    SlewLimiter l;
    l.setAmount(c.amount);
    EXPECT_EQ(l.maxStep, c.maxStep) << c.amount;
  }
}

// With p = maxStep, k = |delta| * p >> 15 and d = p - k, the step is p - d * d / p. For 8192 and
// 1000, k is 250, d is 7942, the quotient is 7699 and the step 493.
TEST(SlewLimiter, ApplyFromZero) {
  const struct {
    int32_t maxStep, input, output;
  } cases[] = {{8192, 1000, 493}, {8192, -1000, -493}, {8192, 32766, 8192},  {8192, 1, 0},
               {8192, 0, 0},      {32, 32766, 32},     {16384, 32768, 16384}};
  for (const auto& c : cases) {
    SlewLimiter l = limiterAt(c.maxStep, 0);
    EXPECT_EQ(l.apply(c.input), c.output) << c.maxStep << " " << c.input;
    EXPECT_EQ(l.state, c.output);
  }
}

// Past a jump of 32768 k exceeds p and the step shrinks again. Here |delta| is 65532, k is 16383,
// d is -8191, the quotient is 8190 and the step 2.
TEST(SlewLimiter, WideJumpMovesAlmostNothing) {
  SlewLimiter up = limiterAt(8192, -32766);
  EXPECT_EQ(up.apply(32766), -32764);
  SlewLimiter down = limiterAt(8192, 32766);
  EXPECT_EQ(down.apply(-32766), 32764);
}

// The outputs run 13897, 19431, 19995, 19999 and then stay. At a difference of 1, k is 0, so d
// equals p and nothing is added.
TEST(SlewLimiter, NeverOvershootsAndSettlesOneBelow) {
  SlewLimiter l = limiterAt(16384, 0);
  int32_t prev = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t s = l.apply(20000);
    EXPECT_GE(s, prev);
    EXPECT_LE(s, 20000);
    prev = s;
  }
  EXPECT_EQ(prev, 19999) << "a difference of 1 gives a step of 0";
}

TEST(SlewLimiter, ResetClearsStateAndFlag) {
  SlewLimiter l = limiterAt(8192, 500);
  l.reset();
  EXPECT_EQ(l.state, 0);
  EXPECT_FALSE(l.enabled);
}

// With no amount set maxStep is 0, which cannot be divided by, so apply has to leave the state
// alone.
TEST(SlewLimiter, UnsetLimiterHoldsItsState) {
  SlewLimiter l;
  EXPECT_EQ(l.apply(30000), 0);
}

TEST(StepDivisor, GivesTheTruncatedQuotient) {
  const auto check = [](int32_t p, int64_t n) {
    const auto numerator = static_cast<int32_t>(n);
    ASSERT_EQ(StepDivisor(p)(numerator), numerator / p) << p << " " << numerator;
  };
  for (int32_t p = 1; p <= 16384; ++p) {
    const int64_t square = static_cast<int64_t>(p) * p;
    // Numerators next to multiples of p, where a quotient that is off by one would show. For p = 3
    // they include 2, 3, 8, 9 and 15.
    for (const int64_t n :
         {int64_t{0}, int64_t{1}, int64_t{p} - 1, int64_t{p}, square - 1, square, square + 2 * p,
          (INT32_MAX / p) * int64_t{p} - 1, (INT32_MAX / p) * int64_t{p}, int64_t{INT32_MAX},
          -square, int64_t{INT32_MIN}}) {
      check(p, n);
    }
  }
  // Divisors beyond a limiter's range. 46341 is the first whose square no longer fits in int32_t,
  // so squares are left out here.
  for (const int32_t p : {16385, 46341, 1 << 30, (1 << 30) + 1, INT32_MAX}) {
    for (const int64_t n : {int64_t{0}, int64_t{p} - 1, int64_t{p}, int64_t{INT32_MAX} - 1,
                            int64_t{INT32_MAX}, -int64_t{p}}) {
      check(p, n);
    }
  }
}

// With inputs and state in the 16-bit range a step divides d * d with
// |d| <= maxStep: every such numerator, for every maxStep.
TEST(StepDivisor, IsExactForEveryNumeratorOfALimiterStep) {
  for (int32_t p = 1; p <= 16384; ++p) {
    const StepDivisor divide(p);
    // Counting keeps the assertion out of an inner loop that runs about 134 million times.
    // Negative d needs no run of its own, as its square is the same.
    int32_t wrong = 0;
    for (int32_t d = 0; d <= p; ++d) {
      wrong += divide(d * d) != d * d / p ? 1 : 0;
    }
    ASSERT_EQ(wrong, 0) << p;
  }
}

// Both limiters keep their own state, so one wrong quotient could also shift later steps. The
// inputs jump about between -32767 and 32767.
TEST(StepDivisor, LimiterStepsMatchTheDividingOnes) {
  for (const int32_t p : {1, 3, 32, 163, 8192, 16220, 16384}) {
    SlewLimiter dividing = limiterAt(p, -32767);
    SlewLimiter shifting = dividing;
    const StepDivisor divide(p);
    for (int32_t i = 0; i < 4000; ++i) {
      const int32_t s = (i * 7919) % 65535 - 32767;
      ASSERT_EQ(shifting.apply(s, divide), dividing.apply(s)) << p << " " << i;
    }
  }
}

// The effects unit divides without the negative case while the state and the
// inputs stay in the signed 16-bit range and maxStep is at most 16384.
TEST(StepDivisor, StepsInTheSixteenBitRangeDivideNoNegative) {
  // k = |delta| * p >> 15 grows with |delta|, so |d| = |p - k| is largest at
  // |delta| 0 or 65535.
  for (int64_t p = 1; p <= 16384; ++p) {
    // At p = 16384 and |delta| 65535, k is 32767 and d is -16383, whose square is far below 2^31.
    // The numerator therefore cannot wrap to a negative value.
    for (const int64_t a : {int64_t{0}, int64_t{65535}}) {
      const int64_t d = p - ((a * p) >> 15);
      ASSERT_LT(d * d, int64_t{1} << 31) << p << " " << a;
    }
  }
  // Each step lies between 0 and both |delta| and p, so the state stays in range.
  for (const int32_t p : {1, 2, 3, 32, 163, 8192, 11468, 16220, 16383, 16384}) {
    const StepDivisor divide(p);
    const auto nonNegative = [&divide](int32_t n) { return divide.nonNegative(n); };
    for (int32_t a = 0; a <= 65535; ++a) {
      // Up from the bottom and down from the top of the range by a.
      for (const auto& [from, to] : {std::pair{-32768, a - 32768}, std::pair{32767, 32767 - a}}) {
        SlewLimiter fast = limiterAt(p, from);
        SlewLimiter general = fast;
        const int32_t s = fast.apply(to, nonNegative);
        ASSERT_EQ(s, general.apply(to, divide)) << p << " " << from << " " << to;
        ASSERT_LE(std::abs(s - from), std::min(a, p)) << p << " " << from << " " << to;
        // A step against the direction of the jump would make this product negative; a step of 0
        // passes. At most 16384 * 65535, it fits in int32_t.
        ASSERT_GE((s - from) * (to - from), 0) << p << " " << from << " " << to;
      }
    }
  }
}
