// The process-wide pitch, period and clamp tables.
#pragma once

#include <cstdint>

namespace kv {

constexpr int kPitchTableSize = 30000;
constexpr int kWaveSize = 4096;
constexpr int32_t kTableSampleRate = 44100;
constexpr int kNoteCount = 73;  // C0..C6

// Equal-tempered frequencies of C0..C6, A4 = 440 Hz, to the nearest 0.01 Hz.
extern const double (&noteFrequencies)[kNoteCount];

// By pitch index: 100 steps a semitone, C0 at 2400.
struct PitchTables {
  // Defined in tables.cpp, where the tables are built at compile time.
  constexpr PitchTables();
  uint16_t period[kPitchTableSize];     // samples per cycle, truncated
  uint32_t increment[kPitchTableSize];  // phase increment per half sample
  uint16_t clamp[65536];                // any 16-bit pitch sum -> 10..29996
};

// Built when the library is compiled (so no host's floating-point mode can
// reach them) and never changed.
extern const PitchTables kPitchTables;

inline const PitchTables& pitchTables() {
  return kPitchTables;
}

}  // namespace kv
