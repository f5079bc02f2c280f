/*
 * Turns breakpoint lists in ticks into the per-sample segment tables that the inline advance
 * methods walk. Each configure fills durations, slopes and end values, closes them with the
 * sentinel segment and rewinds, so it must run before anything else. Envelope cuts every duration
 * to whole samples, while PitchCurve keeps the fractions so that rounding errors do not add up
 * along a sequence.
 */
#include "shaping/envelope.h"

#include "base/intmath.h"

namespace kv {

namespace {

// Tick counts come from files: a product beyond 32 bits saturates to the longest
// segment, and a negative or NaN one (a negative tempo) becomes 0.
uint32_t samplesFromTicks(uint32_t ticks, double perTick) {
  const double samples = static_cast<double>(ticks) * perTick;
  if (!(samples > 0.0)) {
    return 0;
  }
  if (samples >= 4294967296.0) {
    return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(samples);
}

int32_t slopeFor(uint16_t to, uint16_t from, double samples) {
  const int32_t rise = static_cast<int32_t>(to) - static_cast<int32_t>(from);
  return truncToInt(static_cast<double>(rise) * 65536.0 / samples);
}

template <typename Level>
int32_t findEndIndex(const Level (&levels)[kBreakpoints + 1]) {
  // The point after the last nonzero level is included so that the fall to zero is counted: if
  // levels[4] is the last nonzero one, the result is 5.
  for (int k = kBreakpoints - 1; k >= 0; --k) {
    if (levels[k] != 0) {
      return k == kBreakpoints - 1 ? k : k + 1;
    }
  }
  return 0;
}

// Whole samples through the end point, brought up to the next multiple of 16.
uint32_t roundedLength(double sum) {
  if (!(sum > 0.0)) {
    sum = 0.0;
  }
  // The cap is 2^32 - 256, which leaves room to add 16 without wrapping.
  if (sum > 4294967040.0) {
    sum = 4294967040.0;
  }
  // An exact multiple still moves up: 32 and 33 both give 48, and 0 gives 16.
  return (static_cast<uint32_t>(sum) + 16u) & ~15u;
}

}  // namespace

void Envelope::configure(const uint32_t (&ticks)[kBreakpoints],
                         const uint16_t (&levelsIn)[kBreakpoints], double samplesPerTick) {
  output = 0;
  uint16_t prev = 0;
  for (int k = 0; k < kBreakpoints; ++k) {
    durations[k] = samplesFromTicks(ticks[k], samplesPerTick);
    slopes[k] =
        durations[k] == 0 ? 0 : slopeFor(levelsIn[k], prev, static_cast<double>(durations[k]));
    levels[k] = levelsIn[k];
    prev = levelsIn[k];
  }
  durations[kSentinel] = 0xFFFFFFFFu;
  slopes[kSentinel] = 0;
  levels[kSentinel] = 0;

  endIndex = findEndIndex(levels);
  totalLength = lengthFor(ticks, levelsIn, samplesPerTick);
  rewind();
}

uint32_t Envelope::lengthFor(const uint32_t (&ticks)[kBreakpoints],
                             const uint16_t (&levelsIn)[kBreakpoints], double perTick) {
  uint16_t levels[kBreakpoints + 1] = {};
  for (int k = 0; k < kBreakpoints; ++k) {
    levels[k] = levelsIn[k];
  }
  const int32_t end = findEndIndex(levels);
  double sum = 0.0;
  for (int k = 0; k <= end; ++k) {
    sum += static_cast<double>(samplesFromTicks(ticks[k], perTick));
  }
  return roundedLength(sum);
}

void Envelope::retune(const uint32_t (&ticks)[kBreakpoints],
                      const uint16_t (&levelsIn)[kBreakpoints], double samplesPerTick) {
  // configure rewinds and clears output, so the position is saved first. With 30 of 100 samples
  // spent, a new length of 200 leaves 170; a new length of 20 leaves 0, and the next advance
  // enters the following segment.
  const uint16_t seg = segment;
  const uint32_t left = remaining;
  const uint32_t v = value;
  const uint16_t out = output;
  // holdEnd leaves more samples than the segment has.
  const bool held = left > durations[seg];
  const uint32_t elapsed = held ? 0u : durations[seg] - left;
  configure(ticks, levelsIn, samplesPerTick);
  segment = seg;
  output = out;
  if (held) {
    holdEnd();
    return;
  }
  value = v;
  remaining = durations[seg] > elapsed ? durations[seg] - elapsed : 0u;
  slope = slopes[seg];
}

void Envelope::rewind() {
  segment = 0;
  remaining = durations[0];
  slope = slopes[0];
  value = 0;
}

// segment stays as it is; output still glides towards the end level through the smoothing in
// advance.
void Envelope::holdEnd() {
  remaining = 0xFFFFFFFFu;
  slope = 0;
  value = static_cast<uint32_t>(levels[endIndex]) << 16;
}

void PitchCurve::configure(const uint32_t (&ticks)[kBreakpoints],
                           const uint16_t (&pitchesIn)[kBreakpoints], double samplesPerTick) {
  uint16_t prev = 0;
  for (int k = 0; k < kBreakpoints; ++k) {
    durations[k] = static_cast<double>(ticks[k]) * samplesPerTick;
    slopes[k] = durations[k] == 0.0 ? 0 : slopeFor(pitchesIn[k], prev, durations[k]);
    pitches[k] = pitchesIn[k];
    prev = pitchesIn[k];
  }
  durations[kSentinel] = 4294967295.0;
  slopes[kSentinel] = 0;
  pitches[kSentinel] = 0;

  const int32_t end = findEndIndex(pitches);
  double sum = 0.0;
  for (int k = 0; k <= end; ++k) {
    sum += durations[k];
  }
  totalLength = roundedLength(sum);
  rewind();
}

// output is not touched here and keeps the last pitch until the next advance.
void PitchCurve::rewind() {
  timeLeft = durations[0];
  segment = 0;
  slope = slopes[0];
  value = 0;
}

}  // namespace kv
