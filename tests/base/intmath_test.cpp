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
  EXPECT_EQ(truncToInt(-2147483648.9), INT32_MIN);
  EXPECT_EQ(truncToInt(2147483648.0), INT32_MIN);
  EXPECT_EQ(truncToInt(std::numeric_limits<double>::infinity()), INT32_MIN);
  EXPECT_EQ(truncToInt(-std::numeric_limits<double>::infinity()), INT32_MIN);
  EXPECT_EQ(truncToInt(std::nan("")), INT32_MIN);
}

TEST(IntMath, ScaleIsArithmetic) {
  EXPECT_EQ(scaleU16(10000, 65280), 9960);
  EXPECT_EQ(scaleU16(-1, 1), -1);
  EXPECT_EQ(scaleU16(-32768, 65535), -32768);
}
