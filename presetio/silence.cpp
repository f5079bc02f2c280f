/*
 * Runs independent checks on the envelope, oscillators and filter, so one preset can collect
 * several reasons, in that order.
 */
#include "presetio/silence.h"

namespace kv::presetio {

namespace {

constexpr int16_t kFilterOff = 8787;

}  // namespace

std::vector<std::string> silenceReasons(const Preset& p) {
  std::vector<std::string> reasons;
  bool opens = false;
  for (int16_t level : p.envelopes[0].levels) {
    // Only the low byte counts: 256 (0x100) is still closed, while -1 opens.
    opens = opens || (level & 0xff) != 0;
  }
  if (!opens) {
    reasons.push_back("the amplitude envelope never opens (every level is 0)");
  }
  if (p.generators[0].off != 0 && p.generators[1].off != 0 && p.generators[2].off != 0) {
    reasons.push_back("every oscillator is off");
  }
  // With mode 8787, a zero output level is no cause.
  if (p.filterMode != kFilterOff && p.filter.outputLevel == 0) {
    reasons.push_back(
        "the voice filter's output level is 0 (set filter.outputLevel, or filterMode 8787 for "
        "no filter)");
  }
  return reasons;
}

}  // namespace kv::presetio
