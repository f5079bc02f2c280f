#include "sources/modulators.h"

#include "base/intmath.h"
#include "base/timebase.h"
#include "sources/waveforms.h"

namespace kv {

namespace {

// A cycle in less than a sixteenth of a sample is beyond any tempo a preset
// can hold; the cap keeps the phase reduction to a few steps per sample.
constexpr double kMaxLfoIncrement = 16.0 * kWaveSize;

}  // namespace

void WaveLfo::configure(WaveScratch& scratch, double samplesPerTick, uint16_t period, uint16_t gain,
                        int32_t shape, uint16_t width, int32_t addOctave, int32_t addUpper) {
  tickLength = samplesPerTick;
  pitch = basePitch = period == 0 ? 1 : period;
  level = gain;
  output = 0;
  phase = 0.0;
  reshape(scratch, shape, width, addOctave, addUpper);
  forceRetune(*this, 0);
}

void WaveLfo::reshape(WaveScratch& scratch, int32_t shape, uint16_t width, int32_t addOctave,
                      int32_t addUpper) {
  buildShape(scratch, shape, width, Ramp::kLfo);
  int16_t mixed[kWaveSize];
  for (int k = 0; k < kWaveSize; ++k) {
    mixed[k] = scratch[k];
  }
  if (addOctave != 0) {
    mixOctave(scratch, mixed);
  }
  if (addUpper != 0) {
    mixCompressed(scratch, mixed, addOctave != 0 ? 2 : 4);
  }
  for (int k = 0; k < kWaveSize; ++k) {
    table[k] = wrapU16(mixed[k] + 32768);
  }
}

void WaveLfo::setPitch(uint16_t offset) {
  const int16_t o = static_cast<int16_t>(offset);
  const double inc = 4096.0 / ((1.0 / (o * 0.04 + 1.0)) * pitch * tickLength);
  // A negative, undefined or unbounded step (from a degenerate tempo or
  // offset) would run the phase out of the table or never reduce it.
  if (!(inc >= 0.0)) {
    increment = 0.0;
  } else if (inc > kMaxLfoIncrement) {
    increment = kMaxLfoIncrement;
  } else {
    increment = inc;
  }
}

void WaveLfo::restart(bool) {
  phase = 0.0;
}

void RandomLfo::configure(Random& generator, double samplesPerTick, uint16_t period,
                          int16_t smoothFlag) {
  tickLength = samplesPerTick;
  random = &generator;
  output = 0;
  pitch = basePitch = period == 0 ? 1 : period;
  smooth = smoothFlag;
  level = 65535;
  forceRetune(*this, 0);
}

void RandomLfo::setPitch(uint16_t offset) {
  const uint16_t s = wrapU16(static_cast<int32_t>(basePitch) + offset);
  if (s == pitch) {
    return;
  }
  pitch = s;
  holdLength = truncToInt(pitch * tickLength);
  if (holdLength < 1) {
    holdLength = 1;
  }
  remaining = 0;
}

int16_t RandomLfo::nextSample() {
  if (remaining == 0) {
    remaining = static_cast<uint32_t>(holdLength);
    const double v = random->next() * 0.00006103515625 - 1.0;
    if (smooth != 0) {
      slope = (v - current) / holdLength;
    } else {
      current = v;
    }
  } else if (smooth != 0) {
    current = current + slope;
  }
  --remaining;
  return wrap16(truncToInt(current * 32767.0));
}

void RandomLfo::restart(bool) {
  remaining = 0;
}

}  // namespace kv
