// The voice's pseudo-random generator, shared by the noise oscillators and
// the random modulator of one engine: a 32-bit linear congruential state.
#pragma once

#include <cstdint>

namespace kv {

class Random {
 public:
  void seed(uint32_t s) { state = s; }
  // 0..32767.
  int32_t next() {
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
  }

  uint32_t state = 1;  // wraps
};

}  // namespace kv
