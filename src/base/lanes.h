// Values of several units side by side, one per lane of vector registers, for loops that
// run units of one shape together. A lane does what the scalar code does to its unit, the
// same IEEE operations in the same order; nothing here combines lanes. Per-sample bodies are
// templates over the value type, double (with bool for its comparisons and int32_t for its
// truncations) for one unit and Doubles<N> for N units, so each is written once; select,
// anyLane, truncLanes and toDoubles take either.
//
// Lanes exist where the target has SSE2 (kLanesOn): 2 or 4 of them, 2 doubles to a register,
// 4 where it has AVX. 4 lanes without AVX are a pair of registers, two independent chains of
// the serial recurrences, where one register of 2 leaves the core waiting.
#pragma once

#include <cstdint>

#include "base/intmath.h"

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KV2WAV_LANES 1
#endif

namespace kv {

#ifdef KV2WAV_LANES
constexpr bool kLanesOn = true;
constexpr int kWidestLanes = 4;
#else
constexpr bool kLanesOn = false;
constexpr int kWidestLanes = 1;
#endif

inline double select(bool c, double a, double b) {
  return c ? a : b;
}
inline bool anyLane(bool c) {
  return c;
}
inline int32_t truncLanes(double v) {
  return truncToInt(v);
}
inline double toDoubles(int32_t v) {
  return v;
}
inline int32_t atLeast(int32_t v, int32_t lo) {
  return v < lo ? lo : v;
}

#ifdef KV2WAV_LANES

#ifdef __AVX__
constexpr int kRegisterDoubles = 4;
#else
constexpr int kRegisterDoubles = 2;
#endif

// The vector types of one register of W doubles, spelled out: GCC drops a vector_size that
// depends on a template parameter.
template <int W>
struct RegisterOf;
template <>
struct RegisterOf<2> {
  typedef double Doubles __attribute__((vector_size(16)));
  typedef int64_t Bits __attribute__((vector_size(16)));
  typedef int32_t Ints __attribute__((vector_size(16)));  // two for each lane
};
#ifdef __AVX__
template <>
struct RegisterOf<4> {
  typedef double Doubles __attribute__((vector_size(32)));
  typedef int64_t Bits __attribute__((vector_size(32)));
  typedef int32_t Ints __attribute__((vector_size(32)));
};
#endif

// N lanes as kParts registers of kWidth lanes each.
template <int N>
struct LaneLayout {
  static_assert(N == 2 || N == 4);
  static constexpr int kWidth = N < kRegisterDoubles ? N : kRegisterDoubles;
  static constexpr int kParts = N / kWidth;
  using Register = RegisterOf<kWidth>;
};

// The lanes' comparison results: all bits set where true.
template <int N>
struct Mask {
  using L = LaneLayout<N>;
  typename L::Register::Bits m[L::kParts];

  bool lane(int k) const { return m[k / L::kWidth][k % L::kWidth] != 0; }
  [[gnu::always_inline]] friend Mask operator&(Mask a, Mask b) {
    for (int j = 0; j < L::kParts; ++j) {
      a.m[j] &= b.m[j];
    }
    return a;
  }
  [[gnu::always_inline]] friend Mask operator|(Mask a, Mask b) {
    for (int j = 0; j < L::kParts; ++j) {
      a.m[j] |= b.m[j];
    }
    return a;
  }
  [[gnu::always_inline]] friend Mask operator!(Mask a) {
    for (int j = 0; j < L::kParts; ++j) {
      a.m[j] = ~a.m[j];
    }
    return a;
  }
};

template <int N>
struct Doubles {
  using L = LaneLayout<N>;
  using Register = typename L::Register::Doubles;
  Register v[L::kParts];

  Doubles() = default;
  // Every lane x: the constants of the bodies.
  Doubles(double x) {  // NOLINT(google-explicit-constructor)
    // Copied into each lane, not added to zero, which would turn -0.0 into 0.0.
    for (int j = 0; j < L::kParts; ++j) {
      for (int k = 0; k < L::kWidth; ++k) {
        v[j][k] = x;
      }
    }
  }

  // Lane k laneValue(k).
  template <typename F>
  [[gnu::always_inline]] static Doubles of(const F& laneValue) {
    Doubles d(0.0);
    for (int k = 0; k < N; ++k) {
      d.set(k, laneValue(k));
    }
    return d;
  }

  static Doubles load(const double* from) {
    Doubles d;
    __builtin_memcpy(d.v, from, sizeof d.v);
    return d;
  }
  void store(double* to) const { __builtin_memcpy(to, v, sizeof v); }

  double operator[](int k) const { return v[k / L::kWidth][k % L::kWidth]; }
  void set(int k, double x) { v[k / L::kWidth][k % L::kWidth] = x; }

  template <typename F>
  [[gnu::always_inline]] static Doubles each(Doubles a, Doubles b, F f) {
    for (int j = 0; j < L::kParts; ++j) {
      a.v[j] = f(a.v[j], b.v[j]);
    }
    return a;
  }
  template <typename F>
  [[gnu::always_inline]] static Mask<N> compare(Doubles a, Doubles b, F f) {
    Mask<N> r;
    for (int j = 0; j < L::kParts; ++j) {
      r.m[j] = (typename L::Register::Bits)f(a.v[j], b.v[j]);
    }
    return r;
  }

  [[gnu::always_inline]] friend Doubles operator+(Doubles a, Doubles b) {
    return each(a, b, [](Register x, Register y) { return x + y; });
  }
  [[gnu::always_inline]] friend Doubles operator-(Doubles a, Doubles b) {
    return each(a, b, [](Register x, Register y) { return x - y; });
  }
  [[gnu::always_inline]] friend Doubles operator*(Doubles a, Doubles b) {
    return each(a, b, [](Register x, Register y) { return x * y; });
  }
  [[gnu::always_inline]] friend Doubles operator/(Doubles a, Doubles b) {
    return each(a, b, [](Register x, Register y) { return x / y; });
  }
  [[gnu::always_inline]] friend Doubles operator-(Doubles a) {
    for (int j = 0; j < L::kParts; ++j) {
      a.v[j] = -a.v[j];
    }
    return a;
  }
  [[gnu::always_inline]] Doubles& operator+=(Doubles b) { return *this = *this + b; }
  [[gnu::always_inline]] Doubles& operator-=(Doubles b) { return *this = *this - b; }
  [[gnu::always_inline]] friend Mask<N> operator<(Doubles a, Doubles b) {
    return compare(a, b, [](Register x, Register y) { return x < y; });
  }
  [[gnu::always_inline]] friend Mask<N> operator<=(Doubles a, Doubles b) {
    return compare(a, b, [](Register x, Register y) { return x <= y; });
  }
  [[gnu::always_inline]] friend Mask<N> operator>(Doubles a, Doubles b) {
    return compare(a, b, [](Register x, Register y) { return x > y; });
  }
  [[gnu::always_inline]] friend Mask<N> operator>=(Doubles a, Doubles b) {
    return compare(a, b, [](Register x, Register y) { return x >= y; });
  }
};

// The truncations of N lanes, in the first N of four int32 slots.
template <int N>
struct Truncated {
  typedef int32_t Vector __attribute__((vector_size(16)));
  Vector v;

  int32_t operator[](int k) const { return v[k]; }
};

template <int N>
[[gnu::always_inline]] inline Doubles<N> select(Mask<N> c, Doubles<N> a, Doubles<N> b) {
  using L = LaneLayout<N>;
  using Bits = typename L::Register::Bits;
  using Register = typename L::Register::Doubles;
  for (int j = 0; j < L::kParts; ++j) {
    a.v[j] = (Register)(((Bits)a.v[j] & c.m[j]) | ((Bits)b.v[j] & ~c.m[j]));
  }
  return a;
}

template <int N>
[[gnu::always_inline]] inline Doubles<N> clamp(Doubles<N> v, Doubles<N> lo, Doubles<N> hi) {
  return select(v < lo, lo, select(v > hi, hi, v));
}

template <int N>
[[gnu::always_inline]] inline bool anyLane(Mask<N> c) {
  int any = 0;
  for (int j = 0; j < LaneLayout<N>::kParts; ++j) {
    if constexpr (LaneLayout<N>::kWidth == 2) {
      any |= _mm_movemask_pd((__m128d)c.m[j]);
    } else {
#ifdef __AVX__
      any |= _mm256_movemask_pd((__m256d)c.m[j]);
#endif
    }
  }
  return any != 0;
}

// As truncToInt in each lane: out of range and NaN give INT32_MIN, as the instruction does.
template <int N>
[[gnu::always_inline]] inline Truncated<N> truncLanes(Doubles<N> v) {
  using Vector = typename Truncated<N>::Vector;
  if constexpr (LaneLayout<N>::kWidth == 4) {
#ifdef __AVX__
    return {(Vector)_mm256_cvttpd_epi32((__m256d)v.v[0])};
#endif
  } else if constexpr (N == 2) {
    return {(Vector)_mm_cvttpd_epi32((__m128d)v.v[0])};
  } else {
    return {(Vector)_mm_unpacklo_epi64(_mm_cvttpd_epi32((__m128d)v.v[0]),
                                       _mm_cvttpd_epi32((__m128d)v.v[1]))};
  }
}

template <int N>
[[gnu::always_inline]] inline Truncated<N> atLeast(Truncated<N> t, int32_t lo) {
  using Vector = typename Truncated<N>::Vector;
  const Vector low = Vector{} + lo;
#ifdef __SSE4_1__
  t.v = (Vector)_mm_max_epi32((__m128i)t.v, (__m128i)low);
#else
  const Vector below = t.v < low;
  t.v = (t.v & ~below) | (low & below);
#endif
  return t;
}

template <int N>
[[gnu::always_inline]] inline Doubles<N> toDoubles(Truncated<N> t) {
  using Register = typename Doubles<N>::Register;
  const __m128i i = (__m128i)t.v;
  Doubles<N> d(0.0);
  if constexpr (LaneLayout<N>::kWidth == 4) {
#ifdef __AVX__
    d.v[0] = (Register)_mm256_cvtepi32_pd(i);
#endif
  } else {
    d.v[0] = (Register)_mm_cvtepi32_pd(i);
    if constexpr (N == 4) {
      d.v[1] = (Register)_mm_cvtepi32_pd(_mm_srli_si128(i, 8));
    }
  }
  return d;
}

#endif  // KV2WAV_LANES

}  // namespace kv
