/*
 * Checks the constant note frequencies and the pitch tables that the oscillators look up. The
 * pitch index counts 100 to a semitone and 1200 to an octave. Spot values and octave rules point
 * to where a table goes wrong, and hashes over the full contents catch a deviation between those
 * spots.
 */
#include "sources/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv {
namespace {

// The 64-bit FNV-1a hash: each byte is xored in before the multiplication, which wraps modulo
// 2^64.
uint64_t fnv1a(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < size; ++i) {
    h = (h ^ p[i]) * 0x100000001b3u;
  }
  return h;
}

// Note 57 is 440 Hz and each note is a twelfth of an octave, rounded to two decimals. The
// comparison is exact, so the table must hold the double nearest to the rounded value.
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
  // Index 2400 is note 0 at 16.35 Hz: 44100 / 16.35 = 2697.2 is cut to 2697. The increment is the
  // share of a 32-bit turn per half sample, 2^32 × 16.35 / 88200 = 796175.9, cut to 796175.
  const struct {
    int index;
    uint16_t period;
    uint32_t increment;
  } cases[] = {{2400, 2697, 796175},  {0, 10788, 199043},    {9600, 42, 50960126},
               {13199, 5, 407452224}, {13200, 5, 407452224}, {29999, 5, 407452224},
               {7290, 159, 13421772}};
  for (const auto& c : cases) {
    EXPECT_EQ(pitchTables().period[c.index], c.period) << "index " << c.index;
    EXPECT_EQ(pitchTables().increment[c.index], c.increment) << "index " << c.index;
  }
  EXPECT_EQ(pitchTables().period[6900], 200);
  for (int i = 13200; i < kPitchTableSize; ++i) {
    ASSERT_EQ(pitchTables().period[i], 5);
    ASSERT_EQ(pitchTables().increment[i], 407452224u);
  }
  // This octave repeats the finished integers of the one below, doubled, so no rounding of its own
  // enters.
  for (int j = 0; j < 1200; ++j) {
    ASSERT_EQ(pitchTables().increment[9600 + j], 2 * pitchTables().increment[8400 + j]) << j;
  }
}

// Hashes of the whole pitch tables as built by an independent model of the
// accumulation (frequency added up step by step, octaves derived in order).
TEST(Tables, PitchTablesMatchTheReferenceBuild) {
  // Values are split into bytes by shifts, lowest byte first, so the hash does not depend on the
  // byte order of the machine.
  std::vector<unsigned char> bytes;
  for (uint16_t v : pitchTables().period) {
    bytes.push_back(static_cast<unsigned char>(v));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 0x253659f68b8529dcu);
  bytes.clear();
  for (uint32_t v : pitchTables().increment) {
    for (int b = 0; b < 4; ++b) {
      bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
    }
  }
  EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 0x4f1302904d98a592u);
}

// The table takes a full 16-bit sum, so a wrapped pitch can be looked up directly and lands
// between 10 and 29996.
TEST(Tables, PitchClamp) {
  const struct {
    int index;
    uint16_t value;
  } cases[] = {{0, 10},        {9, 10},        {10, 10},       {11, 11},      {29995, 29995},
               {29996, 29996}, {29997, 29996}, {40000, 29996}, {65535, 29996}};
  for (const auto& c : cases) {
    EXPECT_EQ(pitchTables().clamp[c.index], c.value) << "index " << c.index;
  }
}

}  // namespace
}  // namespace kv
