// The in-memory preset record. The four stored sub-records and the sequence
// block keep the byte layout of the preset file; the file is still decoded
// field by field (little-endian), so the host's byte order does not matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "effects/effect_settings.h"
#include "kv2wav.h"

namespace kv {

// Kv2wavLoadError code of the last preset load.
// One per thread, so that loads on different threads stay apart; constinit,
// so that every access reads it directly, without a call to initialise it.
extern thread_local constinit int lastLoadError;

constexpr int kLoadFailed = 0;
constexpr int kLoadOk = 1;
constexpr int kLoadLegacy = 666;  // older file version, handed to kv2wav16

// Oscillators 1 to 3 in entries 0 to 2, the LFO in entry 3.
struct GeneratorSettings {
  int16_t lfoDepth = 0;
  int16_t width = 50;  // 0..100
  int16_t tune = 0;    // pitch index offset; LFO: rate value
  int16_t mixLevel = 255;
  int16_t envDepth = 0;
  int16_t off = 0;
  int16_t addOctave = 0;
  int16_t addUpper = 0;
  int16_t detune = 0;  // LFO: random flag
  int16_t shape = 1;
  char waveName[200] = "NA";  // text as stored; may lack a terminator
  int16_t linkDepth = 0;
  int16_t harmonicLevels[16] = {};
  int16_t glide = 0;  // in units of 25 samples
  int16_t genSpare[15] = {};
};

// Amplitude, pitch and filter envelopes in entries 0, 1 and 2.
struct EnvelopeSettings {
  int16_t times[300] = {0, 400};   // ticks of the segment leading to each breakpoint
  int16_t levels[300] = {255, 0};  // only the low byte counts
  int16_t off = 0;
  int16_t envSpare[32] = {};
};

struct FilterSettings {
  int16_t cutoff = 64;
  int16_t envDepth = 64;
  int16_t lfoDepth = 0;
  int16_t resonance = 0;
  int16_t lowLevel = 255;
  int16_t bandLevel = 0;
  int16_t highLevel = 0;
  int16_t drive = 0;
  int16_t twoStage = 0;
  int16_t saturate = 0;
  int16_t filtSpare0 = 0;
  int16_t slew = 0;
  int16_t envOverridesLfo = 0;
  int16_t outputLevel = 0;  // percent
  int16_t fixedSecondDamping = 0;
  int16_t filtSpare[30] = {};
};

// renderOptions bits.
constexpr uint16_t kRenderAddDelay = 1;
constexpr uint16_t kRenderReleasePass = 2;
constexpr uint16_t kRenderNormalise = 4;
constexpr uint16_t kRenderFades = 8;

// Every field without a default of its own starts at zero.
struct Preset {
  Preset();

  // Fills this freshly constructed record from a preset file; 1 success,
  // 0 failure, kLoadLegacy for an older file version. Leaves lastLoadError.
  int loadFromFile(const char* path);
  // The same for a file's bytes in memory; null bytes with a size above 0
  // fail as a file that cannot be opened.
  int loadFromBytes(const void* bytes, size_t size);
  // What both read, from the magic on (preset_file.cpp).
  template <typename Source>
  int readFrom(Source& source);

  // Sets the stored fields from a body as stored (everything after the
  // header), without the reader's migrations; fields that lie beyond `size`
  // bytes keep their values.
  void decodeBody(const uint8_t* body, size_t size);

  // The file image of this record (6763 bytes, 6251 for a revision of 0 or
  // below, which has no comment block).
  std::vector<uint8_t> fileImage(int16_t version, int16_t revision) const;
  // Writes fileImage(); 1 when every byte was written, else 0.
  int saveToFile(const char* path, int16_t version, int16_t revision) const;
  // sequenceOn from sequenceOff.
  void deriveSequenceOn() { sequenceOn = sequenceOff == 0 ? 1 : 0; }

  char comment[512] = {};  // text as stored; may lack a terminator
  GeneratorSettings generators[4];
  EnvelopeSettings envelopes[3];
  FilterSettings filter;
  EffectSettings effects;
  int16_t sequenceOff = 0;
  int16_t notes[128] = {};  // note numbers; negative: no note
  int16_t slide[128] = {};
  int16_t accent[128] = {};
  int16_t accentLevel = 0;
  int16_t accentCutoff = 0;
  int16_t followSequence[3] = {};
  int16_t retriggerFilterEnv = 0;
  int16_t retriggerAmpEnv = 0;
  int16_t stepSpare[128] = {};
  int16_t freeRunPhase = 0;
  int16_t repeatCount = 0;
  int16_t tailTicks = 0;
  uint16_t renderOptions = 0;  // kRender* bits
  uint8_t extraBytesA[8] = {};
  uint8_t extraBytesB[8] = {};
  int16_t extraWord = 0;
  uint8_t extraLevels[8] = {};
  uint8_t extraBlock[28] = {};
  int16_t key = 12;  // note number
  int16_t filterMode = 8788;
  int16_t spareWord = 1;
  int16_t doubleLength = 0;
  int16_t smoothing = 0;
  int16_t outputGain = 1638;  // percent; 0 means a factor of 1.0
  int16_t tempo = 0;          // beats per minute
  int16_t sequenceOn = 0;     // derived from sequenceOff
};

// Stored sub-records: no padding. That every field sits at its file offset
// is checked against the field lists of preset_layout.h by the tests.
static_assert(sizeof(GeneratorSettings) == 286);
static_assert(sizeof(EnvelopeSettings) == 1266);
static_assert(sizeof(FilterSettings) == 90);

// The sequence block, stored contiguously as in the file.
static_assert(offsetof(Preset, stepSpare) + sizeof(Preset::stepSpare) -
                  offsetof(Preset, sequenceOff) ==
              1040);

// The render driver saves and restores the record by plain copy.
static_assert(std::is_trivially_copyable_v<Preset>);
static_assert(std::is_standard_layout_v<Preset>);

}  // namespace kv
