// Process-wide pitch, period, clamp and soft-clip tables, the shared waveform
// scratch buffer and the one pseudo-random generator.
#pragma once

#include <cstdint>

namespace kv {

constexpr int kPitchTableSize = 30000;
constexpr int kWaveSize = 4096;
constexpr int kSoftClipMax = 65535;
constexpr int32_t kTableSampleRate = 44100;
constexpr int kNoteCount = 73;  // C0..C6

// Equal-tempered frequencies of C0..C6, A4 = 440 Hz, to the nearest 0.01 Hz.
extern const double (&noteFrequencies)[kNoteCount];

extern uint16_t periodTable[kPitchTableSize];     // samples per cycle, truncated
extern uint32_t incrementTable[kPitchTableSize];  // phase increment per half sample
extern uint16_t pitchClampTable[65536];           // any 16-bit pitch sum -> 10..29996
extern int32_t softClipStorage[2 * kSoftClipMax + 1];
extern int16_t waveScratch[kWaveSize];  // working buffer of the waveform builders
extern int32_t tableRate;               // rate the tables were built for; 0 at load

// Quarter-sine soft clip, index -65535..65535 (callers clamp first).
inline int32_t softClip(int32_t k) {
  return softClipStorage[k + kSoftClipMax];
}

void buildTables(int32_t rate);
// Table check done early in every oscillator and wave-modulator configure.
void ensureTables();

void randomSeed(uint32_t seed);
int32_t randomNext();  // 0..32767

}  // namespace kv
