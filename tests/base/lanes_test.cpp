/*
 * Checks that the vector types give in each lane what scalar code gives for the same double.
 * checkLanes slides a window of N values over kValues and, at each position, compares truncation,
 * comparison, select, clamp, negation and anyLane with a scalar loop over the window. The tests
 * exist only where KV2WAV_LANES is defined, and run for 2 and 4 lanes.
 */
#include "base/lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/intmath.h"

#ifdef KV2WAV_LANES

using namespace kv;

namespace {

template <int N>
Doubles<N> lanesOf(const double* x) {
  return Doubles<N>::of([&](int k) { return x[k]; });
}

template <int N>
void expectSameBits(Doubles<N> got, const double* want) {
  // Bits are compared because == takes -0.0 for 0.0 and finds NaN unequal to itself.
  for (int k = 0; k < N; ++k) {
    EXPECT_EQ(std::bit_cast<uint64_t>(got[k]), std::bit_cast<uint64_t>(want[k])) << "lane " << k;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// The edges of int32_t are met from both sides: 2147483647.9 still truncates to 2147483647, while
// 2147483648.0 is out of range and gives INT32_MIN.
const double kValues[] = {-0.0,
                          0.0,
                          1.5,
                          -2.5,
                          2147483647.9,
                          -2147483648.9,
                          2147483648.0,
                          -2147483649.0,
                          kInf,
                          -kInf,
                          std::numeric_limits<double>::quiet_NaN(),
                          65535.5,
                          -65536.0,
                          1e300,
                          -1e-300,
                          3.0};

template <int N>
void checkLanes() {
  // The window moves by one, so values meet different lanes and neighbours: 16 values give 13
  // positions for N = 4.
  for (size_t at = 0; at + N <= std::size(kValues); ++at) {
    const double* x = kValues + at;
    const Doubles<N> v = lanesOf<N>(x);
    // Each lane truncates as truncToInt does, INT32_MIN for NaN and out of range.
    const auto t = truncLanes(v);
    for (int k = 0; k < N; ++k) {
      EXPECT_EQ(t[k], truncToInt(x[k])) << x[k];
    }
    const Doubles<N> back = toDoubles(t);
    for (int k = 0; k < N; ++k) {
      EXPECT_EQ(back[k], static_cast<double>(truncToInt(x[k])));
    }
    // Comparisons and selects lane by lane, NaN false as in scalar code.
    const Doubles<N> half(0.5);
    const Mask<N> below = v < half;
    double want[N];
    for (int k = 0; k < N; ++k) {
      EXPECT_EQ(below.lane(k), x[k] < 0.5) << x[k];
      want[k] = x[k] < 0.5 ? 0.5 : x[k];
    }
    expectSameBits(select(below, half, v), want);
    for (int k = 0; k < N; ++k) {
      want[k] = clamp(x[k], -1.0, 2.0);
    }
    expectSameBits(clamp(v, Doubles<N>(-1.0), Doubles<N>(2.0)), want);
    for (int k = 0; k < N; ++k) {
      want[k] = -x[k];
    }
    expectSameBits(-v, want);
    bool any = false;
    for (int k = 0; k < N; ++k) {
      any = any || x[k] >= 3.0;
    }
    EXPECT_EQ(anyLane(v >= 3.0), any);
  }
  // A constant keeps its sign of zero in every lane.
  double negativeZero[N];
  for (int k = 0; k < N; ++k) {
    negativeZero[k] = -0.0;
  }
  expectSameBits(Doubles<N>(-0.0), negativeZero);
}

}  // namespace

TEST(Lanes, EachLaneAsTheScalarCode) {
  checkLanes<2>();
  checkLanes<4>();
}

#endif
