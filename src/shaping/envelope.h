// Breakpoint curves: the smoothed envelopes and the unsmoothed sequence pitch curve.
// Both move once per computed sample by linear segments in 16.16 fixed point.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/intmath.h"

namespace kv {

constexpr int kBreakpoints = 300;
// Entry kBreakpoints is an endless flat segment that parks a curve after its last point.
constexpr int kSentinel = kBreakpoints;

class Envelope {
 public:
  // Ticks of samplesPerTick samples.
  void configure(const uint32_t (&ticks)[kBreakpoints], const uint16_t (&levelsIn)[kBreakpoints],
                 double samplesPerTick);
  // The totalLength configure gives for these breakpoints at perTick samples
  // per tick.
  static uint32_t lengthFor(const uint32_t (&ticks)[kBreakpoints],
                            const uint16_t (&levelsIn)[kBreakpoints], double perTick);
  // configure while running: the segment in progress keeps its place and
  // the time spent in it, and takes its new length and slope.
  void retune(const uint32_t (&ticks)[kBreakpoints], const uint16_t (&levelsIn)[kBreakpoints],
              double samplesPerTick);
  void rewind();
  void holdEnd();
  void advance();
  // n steps of advance(); out[k] is output after step k.
  void advance(uint16_t* out, uint32_t n);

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
  // Ticks of samplesPerTick samples.
  void configure(const uint32_t (&ticks)[kBreakpoints], const uint16_t (&pitchesIn)[kBreakpoints],
                 double samplesPerTick);
  void rewind();
  void advance();
  // n steps of advance(); out[k] is output after step k.
  void advance(uint16_t* out, uint32_t n);
  // Steps from now on whose outputs all equal the first one's: the rest of a
  // flat segment in progress, 1 where a segment starts with the next step,
  // 0 within a slope.
  uint32_t heldFor() const;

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
  uint16_t level;
  advance(&level, 1);
}

// The state is copied into locals so that it stays in registers through a
// block; the steps are those of advance().
inline void Envelope::advance(uint16_t* out, uint32_t n) {
  uint16_t seg = segment;
  uint32_t left = remaining;
  int32_t step = slope;
  uint32_t v = value;
  uint32_t o = output;  // 16-bit
  uint32_t k = 0;
  while (k < n) {
    while (left == 0) {
      if (seg >= kSentinel) {
        // Only reachable after 2^32 samples parked at the end: stay parked.
        seg = kSentinel;
        left = durations[kSentinel];
        step = slopes[kSentinel];
        break;
      }
      v = static_cast<uint32_t>(levels[seg]) << 16;
      ++seg;
      left = durations[seg];
      step = slopes[seg];
    }
    // The rest of the run or of the segment, whichever ends first.
    const uint32_t end = left < n - k ? k + left : n;
    left -= end - k;
    // o - o / 32 + 2047 stays below 2^16 for every 16-bit o, so o needs no wrap.
    if (step == 0) {
      // A held level: once o stops moving it holds to the segment's end.
      const uint32_t target = (v >> 16) >> 5;
      for (; k < end; ++k) {
        const uint32_t next = o + target - (o >> 5);
        if (next == o) {
          std::fill(out + k, out + end, static_cast<uint16_t>(o));
          k = end;
          break;
        }
        o = next;
        out[k] = static_cast<uint16_t>(o);
      }
    }
    for (; k < end; ++k) {
      v += static_cast<uint32_t>(step);
      o = o + ((v >> 16) >> 5) - (o >> 5);
      out[k] = static_cast<uint16_t>(o);
    }
  }
  segment = seg;
  remaining = left;
  slope = step;
  value = v;
  output = static_cast<uint16_t>(o);
}

inline void PitchCurve::advance() {
  uint16_t pitch;
  advance(&pitch, 1);
}

// A step that starts no segment adds slope to value, and a segment lasts
// while at least 1 of timeLeft is left.
inline uint32_t PitchCurve::heldFor() const {
  if (!(timeLeft >= 1.0)) {
    return timeLeft < 1.0 ? 1 : 0;
  }
  if (slope != 0) {
    return 0;
  }
  return timeLeft < 4294967296.0 ? truncToU32(timeLeft) : 0xFFFFFFFFu;
}

inline void PitchCurve::advance(uint16_t* out, uint32_t n) {
  uint16_t seg = segment;
  double left = timeLeft;
  int32_t step = slope;
  uint32_t v = value;
  uint32_t k = 0;
  while (k < n) {
    while (left < 1.0) {
      if (seg >= kSentinel) {
        // Negative durations (a negative tempo) or 2^32 samples at the end: stay parked.
        seg = kSentinel;
        left = durations[kSentinel];
        step = slopes[kSentinel];
        break;
      }
      v = static_cast<uint32_t>(pitches[seg]) << 16;
      ++seg;
      left += durations[seg];
      step = slopes[seg];
    }
    // Below 2^52, taking 1.0 off c times is exact and so is taking c off at
    // once; a segment lasts while left is at least 1.
    uint32_t end = k + 1;
    if (left >= 1.0 && left < 4503599627370496.0) {
      const uint32_t whole = left < static_cast<double>(n - k) ? truncToU32(left) : n - k;
      end = k + whole;
      left -= static_cast<double>(whole);
    } else {
      left -= 1.0;
    }
    if (step == 0) {
      const auto held = static_cast<uint16_t>(v >> 16);
      for (; k < end; ++k) {
        out[k] = held;
      }
    } else {
      for (; k < end; ++k) {
        v += static_cast<uint32_t>(step);
        out[k] = static_cast<uint16_t>(v >> 16);
      }
    }
  }
  segment = seg;
  timeLeft = left;
  slope = step;
  value = v;
  output = static_cast<uint16_t>(v >> 16);
}

}  // namespace kv
