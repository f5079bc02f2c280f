/*
 * Leaves a new record with one active oscillator, one active envelope and twelve empty opening
 * steps.
 */
#include "preset/preset.h"

namespace kv {

Preset::Preset() {
  generators[1].off = 1;
  generators[2].off = 1;
  generators[3].tune = 12;
  generators[3].shape = 2;
  envelopes[1].off = 1;
  envelopes[2].off = 1;
  for (int i = 0; i < 12; ++i) {
    notes[i] = -1;
  }
}

}  // namespace kv
