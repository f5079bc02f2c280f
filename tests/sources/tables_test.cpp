#include "sources/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sources/harmonic_oscillator.h"
#include "sources/modulators.h"
#include "sources/noise_oscillator.h"
#include "sources/wave_oscillator.h"

namespace kv {
namespace {

uint64_t fnv1a(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < size; ++i) {
    h = (h ^ p[i]) * 0x100000001b3u;
  }
  return h;
}

TEST(Tables, NoteFrequenciesFollowTheRoundingRule) {
  for (int n = 0; n < kNoteCount; ++n) {
    const double exact = 440.0 * std::pow(2.0, (n - 57) / 12.0);
    EXPECT_EQ(noteFrequencies[n], std::round(exact * 100.0) / 100.0) << "note " << n;
  }
  const struct {
    int note;
    double f;
  } cases[] = {{0, 16.35},  {1, 17.32},   {2, 18.35},   {3, 19.45},  {4, 20.6},
               {57, 440.0}, {64, 659.26}, {71, 987.77}, {72, 1046.5}};
  for (const auto& c : cases) {
    EXPECT_EQ(noteFrequencies[c.note], c.f) << "note " << c.note;
  }
}

TEST(Tables, PitchTableSpotValues) {
  ensureTables();
  EXPECT_EQ(tableRate, 44100);
  const struct {
    int index;
    uint16_t period;
    uint32_t increment;
  } cases[] = {{2400, 2697, 796175},  {0, 10788, 199043},    {9600, 42, 50960126},
               {13199, 5, 407452224}, {13200, 5, 407452224}, {29999, 5, 407452224},
               {7290, 159, 13421772}};
  for (const auto& c : cases) {
    EXPECT_EQ(periodTable[c.index], c.period) << "index " << c.index;
    EXPECT_EQ(incrementTable[c.index], c.increment) << "index " << c.index;
  }
  EXPECT_EQ(periodTable[6900], 200);
  for (int i = 13200; i < kPitchTableSize; ++i) {
    ASSERT_EQ(periodTable[i], 5);
    ASSERT_EQ(incrementTable[i], 407452224u);
  }
  for (int j = 0; j < 1200; ++j) {
    ASSERT_EQ(incrementTable[9600 + j], 2 * incrementTable[8400 + j]) << j;
  }
}

// Hashes of the whole pitch tables as built by an independent model of the
// accumulation (frequency added up step by step, octaves derived in order).
TEST(Tables, PitchTablesMatchTheReferenceBuild) {
  ensureTables();
  std::vector<unsigned char> bytes;
  for (uint16_t v : periodTable) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 0x253659f68b8529dcu);
  bytes.clear();
  for (uint32_t v : incrementTable) {
    for (int b = 0; b < 4; ++b) {
      bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
    }
  }
  EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 0x4f1302904d98a592u);
}

TEST(Tables, PitchClamp) {
  ensureTables();
  const struct {
    int index;
    uint16_t value;
  } cases[] = {{0, 10},        {9, 10},        {10, 10},       {11, 11},      {29995, 29995},
               {29996, 29996}, {29997, 29996}, {40000, 29996}, {65535, 29996}};
  for (const auto& c : cases) {
    EXPECT_EQ(pitchClampTable[c.index], c.value) << "index " << c.index;
  }
}

TEST(Tables, SoftClip) {
  ensureTables();
  const struct {
    int32_t k;
    int32_t value;
  } cases[] = {{0, 0}, {32768, 23169}, {65535, 32766}, {-65535, -32766}, {-32768, -23169}};
  for (const auto& c : cases) {
    EXPECT_EQ(softClip(c.k), c.value) << "k " << c.k;
  }
  for (int32_t k = 1; k <= kSoftClipMax; ++k) {
    ASSERT_EQ(softClip(-k), -softClip(k));
    ASSERT_LE(softClip(k - 1), softClip(k));
  }
}

TEST(Tables, LaterConfigurationsLeaveTablesUnchanged) {
  ensureTables();
  const uint64_t period = fnv1a(periodTable, sizeof periodTable);
  const uint64_t increment = fnv1a(incrementTable, sizeof incrementTable);
  const uint64_t clampHash = fnv1a(pitchClampTable, sizeof pitchClampTable);
  const uint64_t soft = fnv1a(softClipStorage, sizeof softClipStorage);

  WaveOscillator wave;
  wave.configure(2400, 65535, 2, 30, 1, 1, 1);
  HarmonicOscillator harmonic;
  int16_t levels[kHarmonicCount] = {100};
  harmonic.configure(3000, 65535, levels, 0, 1, 0);
  NoiseOscillator noise;
  noise.configure(2400, 65535, 50, 1, 0, 1);
  WaveLfo lfo;
  lfo.configure(10, 65535, 1, 20, 0, 0);
  RandomLfo random;
  random.configure(10, 1);

  EXPECT_EQ(tableRate, 44100);
  EXPECT_EQ(fnv1a(periodTable, sizeof periodTable), period);
  EXPECT_EQ(fnv1a(incrementTable, sizeof incrementTable), increment);
  EXPECT_EQ(fnv1a(pitchClampTable, sizeof pitchClampTable), clampHash);
  EXPECT_EQ(fnv1a(softClipStorage, sizeof softClipStorage), soft);
}

TEST(Random, SequencesFromSeeds) {
  randomSeed(1);  // the state at load
  EXPECT_EQ(randomNext(), 41);
  EXPECT_EQ(randomNext(), 18467);
  EXPECT_EQ(randomNext(), 6334);
  randomSeed(666);
  for (int32_t expected : {2213, 22734, 23992, 5052, 29849}) {
    EXPECT_EQ(randomNext(), expected);
  }
}

}  // namespace
}  // namespace kv
