// Fixed-width integer helpers. The voice is defined in wrapping 16- and 32-bit
// arithmetic; these make every wrap, shift and truncation explicit and keep
// the code free of signed overflow.
#pragma once

#include <cstdint>
#include <type_traits>

namespace kv {

// Low 16 bits as a signed value.
constexpr int16_t wrap16(int64_t x) {
  return static_cast<int16_t>(static_cast<uint16_t>(x));
}

// Low 16 bits as an unsigned value.
constexpr uint16_t wrapU16(int64_t x) {
  return static_cast<uint16_t>(x);
}

// Low 32 bits as a signed value.
constexpr int32_t wrap32(int64_t x) {
  return static_cast<int32_t>(static_cast<uint32_t>(x));
}

// Arithmetic right shift (floor division by 2^n).
constexpr int32_t sar(int32_t x, int n) {
  return x >> n;
}
constexpr int64_t sar64(int64_t x, int n) {
  return x >> n;
}

// (sample × gain) >> 16 with a signed sample and an unsigned 16-bit gain.
constexpr int32_t scaleU16(int32_t sample, uint16_t gain) {
  return static_cast<int32_t>(sar64(static_cast<int64_t>(sample) * gain, 16));
}

// Double to int32, truncating toward zero. NaN, infinities and values outside
// the int32 range give INT32_MIN, as the x86 conversion instruction does.
// At run time on SSE2 it is that one instruction, as inline assembly: GCC
// folds the intrinsic for a constant argument with a saturating rule of its
// own, which the instruction does not follow.
constexpr int32_t truncToInt(double v) {
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
  if (!std::is_constant_evaluated()) {
    int32_t r;
#ifdef __clang__
    asm("cvttsd2si %1, %0" : "=r"(r) : "x"(v));
#else
    // %v gives the VEX form in code compiled for AVX, which keeps it from
    // mixing legacy SSE into AVX code.
    asm("%vcvttsd2si %1, %0" : "=r"(r) : "x"(v));
#endif
    return r;
  }
#endif
  if (!(v > -2147483649.0 && v < 2147483648.0)) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(v);
}

// Double to uint32, truncating toward zero, for values the callers know to be
// in 0..2^32-1; anything else gives 0.
constexpr uint32_t truncToU32(double v) {
  if (!(v > -1.0 && v < 4294967296.0)) {
    return 0;
  }
  return static_cast<uint32_t>(v);
}

template <typename T>
constexpr T clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace kv
