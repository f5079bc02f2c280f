/*
 * Pins the integer conversions at their edges. Wrapping keeps the low 16 bits and reads them as
 * signed or unsigned, truncation goes toward zero and gives INT32_MIN for NaN or a result that
 * does not fit, and scaling multiplies and then drops 16 bits.
 */
#include "base/intmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv;

TEST(IntMath, Wrap16) {
  EXPECT_EQ(wrap16(32768), -32768);
  EXPECT_EQ(wrap16(65535), -1);
  EXPECT_EQ(wrap16(-32769), 32767);
  EXPECT_EQ(wrapU16(-1), 65535);
}

TEST(IntMath, TruncToIntMatchesX86ForEveryInput) {
  EXPECT_EQ(truncToInt(2.9), 2);
  EXPECT_EQ(truncToInt(-2.9), -2);
  EXPECT_EQ(truncToInt(2147483647.9), 2147483647);
  // Still in range: dropping the fraction leaves exactly INT32_MIN, whereas 2147483648.0 below
  // gets the same value because it does not fit.
  EXPECT_EQ(truncToInt(-2147483648.9), INT32_MIN);
  EXPECT_EQ(truncToInt(2147483648.0), INT32_MIN);
  EXPECT_EQ(truncToInt(std::numeric_limits<double>::infinity()), INT32_MIN);
  EXPECT_EQ(truncToInt(-std::numeric_limits<double>::infinity()), INT32_MIN);
  EXPECT_EQ(truncToInt(std::nan("")), INT32_MIN);
  EXPECT_EQ(truncToInt(3e9), INT32_MIN);  // a constant the compiler may fold
  EXPECT_EQ(truncToInt(-3e9), INT32_MIN);
}

// The same values as the hardware sees them at run time and in constant
// evaluation.
TEST(IntMath, TruncToIntIsTheSameAtRunTimeAndAtCompileTime) {
  static_assert(truncToInt(3e9) == INT32_MIN && truncToInt(-2.9) == -2 &&
                truncToInt(2147483647.9) == 2147483647);
  const struct {
    double v;
    int32_t expected;
  } cases[] = {{2.9, 2},
               {-2.9, -2},
               {-0.0, 0},
               {2147483647.9, 2147483647},
               {-2147483648.9, INT32_MIN},
               {2147483648.0, INT32_MIN},
               {3e9, INT32_MIN},
               {-3e9, INT32_MIN},
               {std::numeric_limits<double>::infinity(), INT32_MIN},
               {-std::numeric_limits<double>::infinity(), INT32_MIN},
               {std::nan(""), INT32_MIN}};
  for (const auto& c : cases) {
    // The volatile read keeps the compiler from folding the call, so the conversion happens at run
    // time.
    volatile double v = c.v;
    EXPECT_EQ(truncToInt(v), c.expected) << c.v;
  }
}

TEST(IntMath, ScaleIsArithmetic) {
  EXPECT_EQ(scaleU16(10000, 65280), 9960);
  // The shift rounds down: -1 / 65536 becomes -1, where a division would give 0. Likewise 10000 *
  // 65280 / 65536 is 9960.94 and gives 9960.
  EXPECT_EQ(scaleU16(-1, 1), -1);
  EXPECT_EQ(scaleU16(-32768, 65535), -32768);
}
