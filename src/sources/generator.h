// Base of every sound source and low-frequency modulator of the voice: the
// fields the engine reads and writes on each of them. The kinds are held by
// value and called directly, so nothing here is virtual.
#pragma once

#include <cstdint>

namespace kv {

class Generator {
 public:
  // Kinds without phase to reset keep running through a note start.
  void restart(bool) {}

  int16_t output = 0;      // last sample × level >> 16, written by the engine
  uint16_t pitch = 0;      // pitch index, glide target, or period in ticks
  uint16_t basePitch = 0;  // added to every setPitch offset
  uint16_t level = 0;      // gain 0..65535 applied by the engine
};

// configure sets pitch equal to basePitch, which setPitch may skip as
// already tuned; going through offset 1 first makes the retune happen.
template <class G>
void forceRetune(G& generator, uint16_t offset) {
  generator.setPitch(1);
  generator.setPitch(offset);
}

}  // namespace kv
