// Values of several units side by side, one per lane of a vector register, for loops that
// run units of one shape together. A lane does what the scalar code does to its unit, the
// same IEEE operations in the same order; nothing here combines lanes. Per-sample bodies are
// templates over the value type, double (with bool for its comparisons and int32_t for its
// truncations) for one unit and Doubles<N> for N units, so each is written once; select,
// anyLane, truncLanes and toDoubles take either.
//
// Lanes exist where the target has SSE2 (kLanesOn): 2 doubles, and 4 where it has AVX.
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
#ifdef __AVX__
constexpr int kWidestLanes = 4;
#else
constexpr int kWidestLanes = 2;
#endif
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

#ifdef KV2WAV_LANES

// The vector types of N lanes, spelled out: GCC drops a vector_size that depends on a
// template parameter.
template <int N>
struct LaneVectors;
template <>
struct LaneVectors<2> {
  typedef double Doubles __attribute__((vector_size(16)));
  typedef int64_t Bits __attribute__((vector_size(16)));
  typedef int32_t Ints __attribute__((vector_size(16)));  // two for each lane
};
template <>
struct LaneVectors<4> {
  typedef double Doubles __attribute__((vector_size(32)));
  typedef int64_t Bits __attribute__((vector_size(32)));
  typedef int32_t Ints __attribute__((vector_size(32)));
};

// The lanes' comparison results: all bits set where true.
template <int N>
struct Mask {
  using Vector = typename LaneVectors<N>::Bits;
  Vector m;

  friend Mask operator&(Mask a, Mask b) { return {a.m & b.m}; }
  friend Mask operator|(Mask a, Mask b) { return {a.m | b.m}; }
  friend Mask operator!(Mask a) { return {~a.m}; }
};

template <int N>
struct Doubles {
  static_assert(N == 2 || N == 4);
  using Vector = typename LaneVectors<N>::Doubles;
  Vector v;

  Doubles() = default;
  // Every lane x: the constants of the bodies.
  Doubles(double x) {  // NOLINT(google-explicit-constructor)
    for (int k = 0; k < N; ++k) {
      v[k] = x;
    }
  }
  explicit Doubles(Vector x) : v(x) {}

  double operator[](int k) const { return v[k]; }
  void set(int k, double x) { v[k] = x; }

  friend Doubles operator+(Doubles a, Doubles b) { return Doubles(a.v + b.v); }
  friend Doubles operator-(Doubles a, Doubles b) { return Doubles(a.v - b.v); }
  friend Doubles operator*(Doubles a, Doubles b) { return Doubles(a.v * b.v); }
  friend Doubles operator/(Doubles a, Doubles b) { return Doubles(a.v / b.v); }
  friend Doubles operator-(Doubles a) { return Doubles(-a.v); }
  Doubles& operator+=(Doubles b) {
    v += b.v;
    return *this;
  }
  Doubles& operator-=(Doubles b) {
    v -= b.v;
    return *this;
  }
  friend Mask<N> operator<(Doubles a, Doubles b) { return {bits(a.v < b.v)}; }
  friend Mask<N> operator<=(Doubles a, Doubles b) { return {bits(a.v <= b.v)}; }
  friend Mask<N> operator>(Doubles a, Doubles b) { return {bits(a.v > b.v)}; }
  friend Mask<N> operator>=(Doubles a, Doubles b) { return {bits(a.v >= b.v)}; }

 private:
  template <typename Compared>
  static typename Mask<N>::Vector bits(Compared c) {
    return (typename Mask<N>::Vector)c;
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
Doubles<N> select(Mask<N> c, Doubles<N> a, Doubles<N> b) {
  using Bits = typename Mask<N>::Vector;
  using Vector = typename Doubles<N>::Vector;
  return Doubles<N>((Vector)(((Bits)a.v & c.m) | ((Bits)b.v & ~c.m)));
}

template <int N>
Doubles<N> clamp(Doubles<N> v, Doubles<N> lo, Doubles<N> hi) {
  return select(v < lo, lo, select(v > hi, hi, v));
}

inline bool anyLane(Mask<2> c) {
  return _mm_movemask_pd((__m128d)c.m) != 0;
}

// As truncToInt in each lane: out of range and NaN give INT32_MIN, as the instruction does.
inline Truncated<2> truncLanes(Doubles<2> v) {
  return {(Truncated<2>::Vector)_mm_cvttpd_epi32((__m128d)v.v)};
}

inline Doubles<2> toDoubles(Truncated<2> t) {
  return Doubles<2>((Doubles<2>::Vector)_mm_cvtepi32_pd((__m128i)t.v));
}

#ifdef __AVX__
inline bool anyLane(Mask<4> c) {
  return _mm256_movemask_pd((__m256d)c.m) != 0;
}

inline Truncated<4> truncLanes(Doubles<4> v) {
  return {(Truncated<4>::Vector)_mm256_cvttpd_epi32((__m256d)v.v)};
}

inline Doubles<4> toDoubles(Truncated<4> t) {
  return Doubles<4>((Doubles<4>::Vector)_mm256_cvtepi32_pd((__m128i)t.v));
}
#endif

#endif  // KV2WAV_LANES

}  // namespace kv
