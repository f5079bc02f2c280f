#include "base/sine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "base/intmath.h"
#include "sine_sets.h"

using namespace kv;

// kv::sine and kv::cosine are correctly rounded (checked offline against
// 300-bit arithmetic on every argument below and on millions of random ones).
// glibc's sin and cos are not quite: about 0.14 % of random arguments, all
// within 0.015 ulp of a rounding midpoint, come out one ulp off. So against
// the C library the tests demand at most one ulp and rare disagreement, and
// exact agreement of everything the system derives from the values: the
// truncated table entries and filter outputs.

namespace {

using sinesets::Hash;
using sinesets::kHalfPi;
using sinesets::kSoftClipStep;
using sinesets::kWaveStep;
using sinesets::Sweep;

uint64_t bitsOf(double v) {
  return std::bit_cast<uint64_t>(v);
}

// Distance in ulps between two finite doubles of the same sign (or zero).
uint64_t ulpsApart(double a, double b) {
  int64_t ia = std::bit_cast<int64_t>(a);
  int64_t ib = std::bit_cast<int64_t>(b);
  if (ia < 0) {
    ia = INT64_MIN - ia;
  }
  if (ib < 0) {
    ib = INT64_MIN - ib;
  }
  const uint64_t ua = static_cast<uint64_t>(ia);
  const uint64_t ub = static_cast<uint64_t>(ib);
  return ia > ib ? ua - ub : ub - ua;
}

// Counts disagreements with the C library and fails on any of more than an ulp.
struct LibcComparison {
  int64_t total = 0;
  int64_t differing = 0;
  void check(double x, double ours, double libc) {
    ++total;
    if (bitsOf(ours) == bitsOf(libc)) {
      return;
    }
    ++differing;
    if (std::isnan(ours) || std::isnan(libc) || ulpsApart(ours, libc) > 1) {
      ADD_FAILURE() << std::hexfloat << "x = " << x << ": " << ours << " against " << libc;
    }
  }
};

int32_t filterOutput(double s) {
  return wrap16(truncToInt(32767.0 * s));
}

// The triangle of the sine-triangle blend, entry by entry.
std::vector<double> blendTriangle() {
  std::vector<double> tri(4096);
  double t = 0.0;
  double d = 1 / 1024.0;
  for (double& v : tri) {
    v = t;
    t = t + d;
    if (t <= -1 || t >= 1) {
      d = -d;
      t = t + d;
    }
  }
  return tri;
}

int32_t blendEntry(double sn, double t, int width) {
  if (width >= 50) {
    const double g = (width - 49) * 0.02;
    return truncToInt(32767.0 * (sn * g + (1 - g) * t));
  }
  const double h = width * 0.02;
  return truncToInt(32767.0 * ((1 - h) * (t - (sn - t)) + h * t));
}

}  // namespace

TEST(Sine, WaveformArguments) {
  const std::vector<double> tri = blendTriangle();
  LibcComparison cmp;
  Hash hash;
  for (int i = 0; i < 4096; ++i) {
    const double x = i * kWaveStep;
    const double s = sine(x);
    const double libc = std::sin(x);
    hash.add(s);
    cmp.check(x, s, libc);
    EXPECT_EQ(truncToInt(32767.0 * s), truncToInt(32767.0 * libc)) << i;
    if (bitsOf(s) != bitsOf(libc)) {
      // The blend at any width still truncates alike.
      for (int width = 0; width <= 65535; ++width) {
        ASSERT_EQ(blendEntry(s, tri[i], width), blendEntry(libc, tri[i], width))
            << "index " << i << " width " << width;
      }
    }
  }
  EXPECT_LE(cmp.differing, 8);
  EXPECT_EQ(hash.value(), 0x6bf3e7bbf77a892cull);
}

TEST(Sine, SoftClipAngles) {
  LibcComparison cmp;
  Hash hash;
  double angle = 0.0;
  for (int k = 0; k <= 65535; ++k) {
    const double s = sine(angle);
    const double libc = std::sin(angle);
    hash.add(s);
    cmp.check(angle, s, libc);
    EXPECT_EQ(truncToInt(s * 32767.0), truncToInt(libc * 32767.0)) << k;
    angle = angle + kSoftClipStep;
  }
  EXPECT_LE(cmp.differing, 200);
  EXPECT_EQ(hash.value(), 0x7a3b1d2bc1085360ull);
}

TEST(Sine, ResonatorAnglesMatchTheCLibraryExactly) {
  for (int r = 0; r <= 100; ++r) {
    const double w = (r * 0.01 * 18000 + 20) * 0.00014247585730565955;
    EXPECT_EQ(bitsOf(cosine(w)), bitsOf(std::cos(w))) << r;
  }
}

// The filter's sine output stage: 32767 sin(y pi/2), truncated and wrapped.
TEST(Sine, FilterOutputStage) {
  struct Range {
    double limit;
    int count;
    uint64_t hash;
  };
  const Range ranges[] = {{4.0, 400000, 0xb43576517021e994ull},
                          {20.0, 200000, 0x03c2b500dd4c9c18ull},
                          {100.0, 200000, 0x6b3148c948480c48ull}};
  Sweep sweep(1);
  for (const Range& range : ranges) {
    LibcComparison cmp;
    Hash hash;
    for (int i = 0; i < range.count; ++i) {
      const double x = sweep.next(range.limit) * kHalfPi;
      const double s = sine(x);
      const double libc = std::sin(x);
      hash.add(s);
      cmp.check(x, s, libc);
      ASSERT_EQ(filterOutput(s), filterOutput(libc)) << std::hexfloat << x;
    }
    EXPECT_LT(cmp.differing, cmp.total / 200) << range.limit;
    EXPECT_EQ(hash.value(), range.hash) << range.limit;
  }
}

// sineToSample against the stage it stands in for: random arguments in
// widening ranges (past the limit of its quick path too), arguments next to
// each step of the output, where its bounds straddle a step, and the values
// that are not numbers.
TEST(Sine, SampleEqualsTheTruncatedSine) {
  auto check = [](double x) {
    ASSERT_EQ(sineToSample(x), truncToInt(32767.0 * sine(x))) << std::hexfloat << x;
  };
  Sweep sweep(3);
  for (const double limit : {1.0, 4.0, 100.0, 0x1p19, 0x1p21}) {
    for (int i = 0; i < 200000; ++i) {
      check(sweep.next(limit) * kHalfPi);
    }
  }
  const double pi = 2 * kHalfPi;
  for (int n = -32767; n <= 32767; ++n) {
    const double t = std::asin(n / 32767.0);
    for (const double x : {t, pi - t, t + 2 * pi, t - 6 * pi, 1000 * pi - t}) {
      double below = x;
      double above = x;
      for (int step = 0; step < 3; ++step) {
        check(below);
        check(above);
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
      }
    }
  }
  for (const double x :
       {0.0, -0.0, 0x1p-1074, 0x1p-27, kHalfPi, -kHalfPi, DBL_MAX,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    check(x);
  }
}

TEST(Sine, WideSweepAgreesWithTheCLibraryWithinAnUlp) {
  Sweep sweep(2);
  LibcComparison sines;
  LibcComparison cosines;
  Hash hash;
  auto both = [&](double x) {
    const double s = sine(x);
    const double c = cosine(x);
    hash.add(s);
    hash.add(c);
    sines.check(x, s, std::sin(x));
    cosines.check(x, c, std::cos(x));
    EXPECT_EQ(bitsOf(sine(-x)), bitsOf(-s));
    EXPECT_EQ(bitsOf(cosine(-x)), bitsOf(c));
  };
  for (int i = 0; i < 200000; ++i) {
    both(sweep.next(1e6));
  }
  for (int i = 0; i < 50000; ++i) {
    both(sweep.next(1e-3));
    both(sweep.next(1e-6));
  }
  // Any finite double, most of them far beyond 2^20.
  for (int i = 0; i < 200000; ++i) {
    const double x = std::bit_cast<double>(sweep.bits());
    if (std::isfinite(x)) {
      both(x);
    }
  }
  // Next to multiples of pi/2, where the reduction cancels most bits.
  for (int k = 1; k <= 20000; ++k) {
    const double x = k * kHalfPi;
    both(std::nextafter(x, 0.0));
    both(x);
    both(std::nextafter(x, DBL_MAX));
  }
  EXPECT_LT(sines.differing, sines.total / 200);
  EXPECT_LT(cosines.differing, cosines.total / 200);
  EXPECT_EQ(hash.value(), 0xb157a377e45ce2deull);
}

// Arguments where glibc rounds the wrong way; the expected values are the
// correctly rounded ones.
TEST(Sine, CorrectlyRoundedWhereTheCLibraryIsNot) {
  struct Case {
    double x;
    double sin;
  };
  const Case sines[] = {
      {108 * kWaveStep, 0x1.51bdf8597c5f1p-3},
      {2530 * kWaveStep, -0x1.59001d5f723dfp-1},
      {3898 * kWaveStep, -0x1.3241fb638bab3p-2},
      {0x1.09f49892b57f6p-4, 0x1.09c4c3fdf018dp-4},
      {-0x1.7cbc5a235f397p+19, 0x1.7a7eb0484b779p-2},
      {-0x1.33d2c74d593bp+994, 0x1.81b5035b3fc45p-1},
  };
  for (const Case& c : sines) {
    EXPECT_EQ(bitsOf(sine(c.x)), bitsOf(c.sin)) << std::hexfloat << c.x;
  }
  const Case cosines[] = {
      {-0x1.47dac3e236057p+2, 0x1.987e6444e5f61p-2},
      {0x1.01281809b5236p+1, -0x1.b287d0107e2bfp-2},
      {-0x1.194e3f5b8c858p+2, -0x1.3f2fe6c39dd39p-2},
  };
  for (const Case& c : cosines) {
    EXPECT_EQ(bitsOf(cosine(c.x)), bitsOf(c.sin)) << std::hexfloat << c.x;
  }
}

TEST(Sine, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {std::nan(""), inf, -inf}) {
    EXPECT_TRUE(std::isnan(sine(x)));
    EXPECT_TRUE(std::isnan(cosine(x)));
  }
  EXPECT_EQ(bitsOf(sine(0.0)), bitsOf(0.0));
  EXPECT_EQ(bitsOf(sine(-0.0)), bitsOf(-0.0));
  EXPECT_EQ(cosine(-0.0), 1.0);
  for (double x : {DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MIN, 0x1p-30, -0x1.fffffffffffffp-27}) {
    EXPECT_EQ(bitsOf(sine(x)), bitsOf(x)) << std::hexfloat << x;
  }
  for (double x : {DBL_TRUE_MIN, -DBL_MIN, 0x1p-30, 0x1.fffffffffffffp-28}) {
    EXPECT_EQ(cosine(x), 1.0) << std::hexfloat << x;
  }
  EXPECT_EQ(cosine(0x1p-26), 0x1.fffffffffffffp-1);
  EXPECT_EQ(sine(0x1p-26), 0x1p-26);
  struct Case {
    double x;
    double sin;
    double cos;
  };
  const Case cases[] = {
      {kHalfPi, 1.0, 0x1.1a62633145c07p-54},
      {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -1.0},
      {0x1.921fb54442d18p+20, -0x1.1a62633145c07p-34, 1.0},
      // Either side of the switch to the long reduction.
      {0x1.fffffffffffffp+19, 0x1.526ccb2de52a8p-2, 0x1.e33ada9352c61p-1},
      {0x1p20, 0x1.526ccb2fc8656p-2, 0x1.e33ada92fe2aep-1},
      {1e22, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
      {DBL_MAX, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitsOf(sine(c.x)), bitsOf(c.sin)) << std::hexfloat << c.x;
    EXPECT_EQ(bitsOf(cosine(c.x)), bitsOf(c.cos)) << std::hexfloat << c.x;
  }
}

// Ten million arguments; run by hand with --gtest_also_run_disabled_tests.
TEST(Sine, DISABLED_LongSweep) {
  Sweep sweep(3);
  LibcComparison filterSines;
  LibcComparison sines;
  LibcComparison cosines;
  constexpr int kEach = 2500000;
  for (double limit : {4.0, 100.0}) {
    for (int i = 0; i < kEach; ++i) {
      const double x = sweep.next(limit) * kHalfPi;
      const double s = sine(x);
      const double libc = std::sin(x);
      filterSines.check(x, s, libc);
      ASSERT_EQ(filterOutput(s), filterOutput(libc)) << std::hexfloat << x;
    }
  }
  for (int i = 0; i < 2 * kEach; ++i) {
    const double x = i % 2 == 0 ? sweep.next(1e6) : std::bit_cast<double>(sweep.bits());
    if (std::isfinite(x)) {
      sines.check(x, sine(x), std::sin(x));
      cosines.check(x, cosine(x), std::cos(x));
    }
  }
  std::printf("filter stage: %lld of %lld differ from the C library by an ulp\n",
              static_cast<long long>(filterSines.differing),
              static_cast<long long>(filterSines.total));
  std::printf("sine: %lld of %lld, cosine: %lld of %lld\n", static_cast<long long>(sines.differing),
              static_cast<long long>(sines.total), static_cast<long long>(cosines.differing),
              static_cast<long long>(cosines.total));
}
