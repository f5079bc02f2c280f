// Breakpoint curves: the smoothed envelopes and the unsmoothed sequence pitch curve.
// Both move once per computed sample by linear segments in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "base/intmath.h"

namespace kv {

constexpr int kBreakpoints = 300;
// Entry kBreakpoints is an endless flat segment that parks a curve after its last point.
constexpr int kSentinel = kBreakpoints;

class Envelope {
 public:
  // Ticks are converted with the samplesPerTick in force now.
  void configure(const uint32_t (&ticks)[kBreakpoints], const uint16_t (&levelsIn)[kBreakpoints]);
  void rewind();
  void holdEnd();
  void advance();

  uint32_t totalLength = 0;  // samples through the end point's segment, a multiple of 16
  int32_t endIndex = 0;      // breakpoint after the last nonzero level (299 at most)
  uint16_t segment = 0;      // segment in progress, 0..kSentinel
  uint32_t remaining = 0;    // samples left in the segment in progress
  int32_t slope = 0;         // 16.16 change of value per sample
  uint32_t value = 0;        // 16.16 unsmoothed level
  uint32_t durations[kBreakpoints + 1] = {};  // samples; the sentinel is 0xFFFFFFFF
  int32_t slopes[kBreakpoints + 1] = {};      // 16.16 per sample
  uint16_t levels[kBreakpoints + 1] = {};     // breakpoint levels, 16-bit
  uint16_t output = 0;                        // smoothed level the engine reads
};

class PitchCurve {
 public:
  // Ticks are converted with the samplesPerTick in force now.
  void configure(const uint32_t (&ticks)[kBreakpoints], const uint16_t (&pitchesIn)[kBreakpoints]);
  void rewind();
  void advance();

  uint32_t totalLength = 0;                 // as for Envelope, from the fractional durations
  uint16_t output = 0;                      // pitch index: integer part of value
  uint16_t segment = 0;                     // segment in progress, 0..kSentinel
  double timeLeft = 0.0;                    // fractional samples left in the segment
  int32_t slope = 0;                        // 16.16 change of value per sample
  uint32_t value = 0;                       // 16.16 pitch index
  double durations[kBreakpoints + 1] = {};  // exact samples; the sentinel is 4294967295.0
  int32_t slopes[kBreakpoints + 1] = {};    // 16.16 per sample
  uint16_t pitches[kBreakpoints + 1] = {};  // breakpoint pitch indexes
};

// Per-sample paths, here so that the engine's sample loop can inline them.
inline void Envelope::advance() {
  while (remaining == 0) {
    if (segment >= kSentinel) {
      // Only reachable after 2^32 samples parked at the end: stay parked.
      segment = kSentinel;
      remaining = durations[kSentinel];
      slope = slopes[kSentinel];
      break;
    }
    value = static_cast<uint32_t>(levels[segment]) << 16;
    ++segment;
    remaining = durations[segment];
    slope = slopes[segment];
  }
  --remaining;
  value += static_cast<uint32_t>(slope);
  const uint32_t out = output;
  output = wrapU16(out + ((value >> 16) >> 5) - (out >> 5));
}

inline void PitchCurve::advance() {
  while (timeLeft < 1.0) {
    if (segment >= kSentinel) {
      // Negative durations (a negative tempo) or 2^32 samples at the end: stay parked.
      segment = kSentinel;
      timeLeft = durations[kSentinel];
      slope = slopes[kSentinel];
      break;
    }
    value = static_cast<uint32_t>(pitches[segment]) << 16;
    ++segment;
    timeLeft += durations[segment];
    slope = slopes[segment];
  }
  timeLeft -= 1.0;
  value += static_cast<uint32_t>(slope);
  output = static_cast<uint16_t>(value >> 16);
}

}  // namespace kv
