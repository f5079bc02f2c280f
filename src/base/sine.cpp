#include "base/sine.h"

#include <array>
#include <bit>
#include <cstdint>

#include "base/intmath.h"

// Sine and cosine in plain IEEE double arithmetic, so every platform and C
// library gives the same bits. The argument is reduced by pi/2 into r with
// |r| <= pi/4, kept as an unevaluated sum of two doubles; r = a + t with
// a = j/256 from a table of sin a and cos a and |t| <= 1/512, and short
// series in t finish the job. A quick evaluation (error under 2^-69) is
// returned when its error interval rounds to a single double; otherwise, about
// once in a thousand calls, the evaluation is redone in two-double arithmetic
// (error about 2^-90). The results are correctly rounded but for arguments
// whose exact value lies that close to a rounding midpoint.

namespace kv {
namespace {

// Unevaluated sum hi + lo with |lo| <= half an ulp of hi.
struct Dd {
  double hi;
  double lo;
};

constexpr Dd twoSum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  double err = (a - (s - bb)) + (b - bb);
  return {s, err};
}

// Needs |a| >= |b| (or a == 0).
constexpr Dd fastTwoSum(double a, double b) {
  double s = a + b;
  return {s, b - (s - a)};
}

// Veltkamp: a = hi + lo with each half of 26 bits, so products of halves are exact.
constexpr Dd split(double a) {
  double c = 134217729.0 * a;
  double hi = c - (c - a);
  return {hi, a - hi};
}

// Dekker's exact product, since fused multiply-add is not available everywhere.
constexpr Dd twoProd(double a, double b) {
  double p = a * b;
  Dd as = split(a);
  Dd bs = split(b);
  double err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, err};
}

constexpr Dd neg(Dd x) {
  return {-x.hi, -x.lo};
}

constexpr Dd add(Dd x, double y) {
  Dd s = twoSum(x.hi, y);
  return fastTwoSum(s.hi, x.lo + s.lo);
}

// Accurate to a few units of 2^-106 relative to the sum, also under cancellation.
constexpr Dd add(Dd x, Dd y) {
  Dd s = twoSum(x.hi, y.hi);
  Dd t = twoSum(x.lo, y.lo);
  Dd v = fastTwoSum(s.hi, s.lo + t.hi);
  return fastTwoSum(v.hi, t.lo + v.lo);
}

constexpr Dd mul(Dd x, double y) {
  Dd c = twoProd(x.hi, y);
  return fastTwoSum(c.hi, c.lo + x.lo * y);
}

constexpr Dd mul(Dd x, Dd y) {
  Dd c = twoProd(x.hi, y.hi);
  return fastTwoSum(c.hi, c.lo + (x.hi * y.lo + x.lo * y.hi));
}

constexpr Dd div(Dd x, double d) {
  double q1 = x.hi / d;
  Dd p = twoProd(q1, d);
  Dd r = twoSum(x.hi, -p.hi);
  double q2 = (((r.lo - p.lo) + x.lo) + r.hi) / d;
  return fastTwoSum(q1, q2);
}

// sin(j/256) and cos(j/256) for j = 0..201 (201/256 just exceeds pi/4).
constexpr int kTableLast = 201;

struct TableEntry {
  Dd sinCos[2];
};

// Taylor series in Horner form, innermost term first; 16 terms reach well
// below 2^-110 for |a| < 0.8.
constexpr TableEntry tableEntry(int j) {
  double a = j / 256.0;
  double a2 = a * a;  // exact: j^2 / 65536
  Dd s{1.0, 0.0};
  Dd c{1.0, 0.0};
  for (int n = 16; n >= 1; --n) {
    s = add(neg(div(mul(s, a2), (2.0 * n) * (2.0 * n + 1.0))), 1.0);
    c = add(neg(div(mul(c, a2), (2.0 * n - 1.0) * (2.0 * n))), 1.0);
  }
  return {{mul(s, a), c}};
}

constexpr std::array<TableEntry, kTableLast + 1> makeTable() {
  std::array<TableEntry, kTableLast + 1> t{};
  for (int j = 0; j <= kTableLast; ++j) {
    t[j] = tableEntry(j);
  }
  return t;
}

constexpr std::array<TableEntry, kTableLast + 1> kTable = makeTable();

constexpr Dd kMinusSixth = neg(div({1.0, 0.0}, 6.0));

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Adding and subtracting this rounds a double below 2^51 to an integer.
constexpr double kRounder = 0x1.8p52;

// pi/2 = kPio2A + kPio2B + kPio2C + kPio2D to about 2^-160; the first three
// have at most 33 bits, so k times each is exact for |k| < 2^20.
constexpr double kPio2A = 0x1.921fb544p+0;
constexpr double kPio2B = 0x1.0b4611a6p-34;
constexpr double kPio2C = 0x1.3198a2ep-69;
constexpr double kPio2D = 0x1.b839a252049c1p-104;
constexpr Dd kPio2{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// Below this the short reduction by kPio2A..D is used.
constexpr double kMediumLimit = 0x1p20;

// Bits of 2/pi after the binary point, 32 to a word, most significant first;
// enough for the largest finite double.
constexpr uint32_t kTwoOverPiBits[] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab,
};

double absOf(double x) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & 0x7fffffffffffffffull);
}

// The hot path is forced inline and the rare paths kept out of line: on i686
// the small structs would otherwise travel through memory, doubling the cost.

// x = quadrant * pi/2 + r (mod 2 pi), |r| <= pi/4 (plus rounding).
struct Reduced {
  uint32_t quadrant;  // 0..3
  Dd r;
};

[[gnu::always_inline]] inline Reduced reduceMedium(double x) {
  double k = (x * kTwoOverPi + kRounder) - kRounder;
  uint32_t quadrant = static_cast<uint32_t>(truncToInt(k)) & 3u;
  // Exact: k * kPio2A is exact and within a factor of two of x.
  double a = x - k * kPio2A;
  Dd r = twoSum(a, -(k * kPio2B));
  // Away from multiples of pi/2 the last pieces only touch the low part
  // (error below 2^-100 absolute).
  if (absOf(r.hi) > 0x1p-10) {
    return {quadrant, fastTwoSum(r.hi, r.lo - (k * kPio2C + k * kPio2D))};
  }
  r = add(r, -(k * kPio2C));
  r = add(r, neg(twoProd(k, kPio2D)));
  return {quadrant, r};
}

// Payne-Hanek: multiply the 53-bit mantissa by the bits of 2/pi that matter,
// in 32-bit limbs, and read the quadrant and fraction from the product.
[[gnu::noinline]] Reduced reduceLarge(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  bool negative = (bits >> 63) != 0;
  int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;  // |x| = m * 2^e
  uint64_t m = (bits & 0xfffffffffffffull) | (1ull << 52);

  // Words before first contribute multiples of 4 and are skipped.
  int first = e >= 2 ? (e - 2) / 32 : 0;
  constexpr int kWords = 7;
  uint32_t w[kWords];  // little-endian limbs of the chosen bits
  for (int i = 0; i < kWords; ++i) {
    w[i] = kTwoOverPiBits[first + kWords - 1 - i];
  }
  uint32_t mLimbs[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
  uint32_t p[kWords + 2] = {};  // product, little-endian limbs
  for (int a = 0; a < 2; ++a) {
    uint64_t carry = 0;
    for (int i = 0; i < kWords; ++i) {
      uint64_t cur = static_cast<uint64_t>(mLimbs[a]) * w[i] + p[a + i] + carry;
      p[a + i] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    p[a + kWords] = static_cast<uint32_t>(carry);
  }
  // Bit `point` of the product has weight 1 in x * 2/pi; below lie at least
  // 190 fraction bits, of which the lowest 54 carry the truncation error.
  int point = 32 * (first + kWords) - e;

  auto limb = [&p](int i) -> uint64_t { return i >= 0 && i < kWords + 2 ? p[i] : 0; };
  // 64 bits of the product starting at bit `low` (may be negative).
  auto window = [&limb](int low) -> uint64_t {
    int li = low >= 0 ? low / 32 : -((31 - low) / 32);
    int sh = low - 32 * li;
    uint64_t lo64 = limb(li) | (limb(li + 1) << 32);
    uint64_t v = lo64 >> sh;
    if (sh > 0) {
      v |= limb(li + 2) << (64 - sh);
    }
    return v;
  };

  uint32_t quadrant = static_cast<uint32_t>(window(point)) & 3u;
  uint64_t f[3] = {window(point - 64), window(point - 128), window(point - 192)};
  bool upper = (f[0] >> 63) != 0;
  if (upper) {
    // Fraction at least 1/2: round the quadrant up and take 1 - fraction.
    quadrant = (quadrant + 1) & 3u;
    uint64_t carry = 1;
    for (int i = 2; i >= 0; --i) {
      uint64_t v = ~f[i] + carry;
      carry = (carry != 0 && v == 0) ? 1 : 0;
      f[i] = v;
    }
  }
  Dd frac{0.0, 0.0};
  double scale = 0x1p-32;
  for (int i = 0; i < 3; ++i) {
    frac = add(frac, static_cast<double>(static_cast<uint32_t>(f[i] >> 32)) * scale);
    scale *= 0x1p-32;
    frac = add(frac, static_cast<double>(static_cast<uint32_t>(f[i])) * scale);
    scale *= 0x1p-32;
  }
  Dd r = mul(frac, kPio2);
  if (upper) {
    r = neg(r);
  }
  if (negative) {
    quadrant = (4u - quadrant) & 3u;
    r = neg(r);
  }
  return {quadrant, r};
}

// Expects finite x.
[[gnu::always_inline]] inline Reduced reduce(double x) {
  double ax = absOf(x);
  if (ax <= 0x1.921fb54442d18p-1) {
    return {0, {x, 0.0}};
  }
  if (ax < kMediumLimit) {
    return reduceMedium(x);
  }
  return reduceLarge(x);
}

// Either sin(a + t) or cos(a + t), written as P + Q t + Q (sin t - t) + P (cos t - 1)
// with (P, Q) = (sin a, cos a) or (cos a, -sin a).
struct Expansion {
  Dd p;
  Dd q;
  double th;  // t = th + tl, |t| <= 1/512
  double tl;
};

constexpr double kSigns[2] = {1.0, -1.0};

[[gnu::always_inline]] inline Expansion expand(Dd r, bool wantCos) {
  double scaled = (r.hi * 256.0 + kRounder) - kRounder;
  int j = clamp(truncToInt(scaled), -kTableLast, kTableLast);
  unsigned negative = j < 0 ? 1u : 0u;
  const TableEntry& e = kTable[static_cast<unsigned>(j < 0 ? -j : j)];
  // Selected by index rather than by branch: the quadrant is unpredictable.
  unsigned c = wantCos ? 1u : 0u;
  const Dd& p = e.sinCos[c];
  const Dd& q = e.sinCos[1u - c];
  double ps = kSigns[(1u - c) & negative];
  double qs = kSigns[c & (1u - negative)];
  // Exact: r.hi and j/256 are within a factor of two of each other.
  double th = r.hi - j / 256.0;
  return {{p.hi * ps, p.lo * ps}, {q.hi * qs, q.lo * qs}, th, r.lo};
}

// Plain doubles for the small terms. The relative error measures below
// 2^-69 (against 250-bit arithmetic); with a 32-fold margin, the result
// counts only if everything within 2^-64 of it rounds alike.
[[gnu::always_inline]] inline bool evaluateFast(const Expansion& x, double& result) {
  double z = x.th * x.th;
  double sinTm = x.th * z * (-1.0 / 6 + z * (1.0 / 120 - z * (1.0 / 5040)));
  double cosTm1 = z * (-0.5 + z * (1.0 / 24 - z * (1.0 / 720)));
  Dd qt = twoProd(x.q.hi, x.th);
  Dd y = twoSum(x.p.hi, qt.hi);
  double small = (x.p.lo + (x.q.hi * x.tl + x.q.lo * x.th)) +
                 (x.q.hi * sinTm + x.p.hi * (cosTm1 - x.th * x.tl));
  double lo = y.lo + (qt.lo + small);
  double margin = absOf(y.hi) * 0x1p-64;
  double below = y.hi + (lo - margin);
  double above = y.hi + (lo + margin);
  result = y.hi + lo;
  return below == above;
}

// The same in two-double arithmetic throughout, within about 2^-90.
[[gnu::noinline]] double evaluateAccurate(const Expansion& x) {
  Dd t = twoSum(x.th, x.tl);
  Dd z = mul(t, t);
  double zh = z.hi;
  // The tails of both series are below 2^-40 relative, so plain doubles carry them.
  double ps = 1.0 / 120 + zh * (-1.0 / 5040 + zh * (1.0 / 362880 + zh * (-1.0 / 39916800)));
  double pc = 1.0 / 24 + zh * (-1.0 / 720 + zh * (1.0 / 40320 + zh * (-1.0 / 3628800)));
  Dd sinTm = mul(mul(t, z), add(kMinusSixth, zh * ps));
  Dd cosTm1 = mul(z, add(Dd{-0.5, 0.0}, zh * pc));
  Dd small = add(mul(x.q, sinTm), mul(x.p, cosTm1));
  Dd sum = add(x.p, add(mul(x.q, t), small));
  return sum.hi + sum.lo;
}

// sin r, or cos r with wantCos.
[[gnu::always_inline]] inline double evaluate(Dd r, bool wantCos) {
  Expansion x = expand(r, wantCos);
  double result;
  if (evaluateFast(x, result)) {
    return result;
  }
  return evaluateAccurate(x);
}

bool isFinite(double x) {
  return (std::bit_cast<uint64_t>(x) & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
}

}  // namespace

double sine(double x) {
  if (!isFinite(x)) {
    return x - x;
  }
  // sin x rounds to x itself here; this also keeps the sign of zero.
  if (absOf(x) < 0x1p-26) {
    return x;
  }
  Reduced red = reduce(x);
  double v = evaluate(red.r, (red.quadrant & 1u) != 0);
  return (red.quadrant & 2u) != 0 ? -v : v;
}

double cosine(double x) {
  if (!isFinite(x)) {
    return x - x;
  }
  if (absOf(x) < 0x1p-27) {
    return 1.0;
  }
  Reduced red = reduce(x);
  double v = evaluate(red.r, (red.quadrant & 1u) == 0);
  return ((red.quadrant + 1u) & 2u) != 0 ? -v : v;
}

}  // namespace kv
