// Base of every sound source and low-frequency modulator of the voice.
#pragma once

#include <cstdint>

namespace kv {

class Generator {
 public:
  virtual ~Generator() = default;

  // One output sample; the engine takes it as signed.
  virtual int16_t nextSample() = 0;
  // Retunes to basePitch + offset (16-bit, negative offsets in two's complement).
  virtual void setPitch(uint16_t offset);
  virtual void restart(bool keepPhase);

  int16_t output = 0;      // last sample × level >> 16, written by the engine
  uint16_t pitch = 0;      // pitch index, glide target, or period in ticks
  uint16_t basePitch = 0;  // added to every setPitch offset
  uint16_t level = 0;      // gain 0..65535 applied by the engine
};

}  // namespace kv
