/*
 * Checks the table that HarmonicOscillator builds from its harmonic levels, and how it plays it.
 * configure divides the levels by their sum, adds up sine cycles read at multiples of the index,
 * mixes in higher copies on request and sets phase, pitch and increments; nextSample then reads
 * the table. Expected values come from known sine entries, a direct sum over the harmonics and a
 * WaveOscillator.
 */
#include "sources/harmonic_oscillator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "base/intmath.h"
#include "sources/tables.h"
#include "sources/wave_oscillator.h"

namespace kv {
namespace {

// The waveform builders' working table of the tests.
WaveScratch scratch;

struct Entry {
  int index;
  int16_t value;
};

// Entries of the plain sine cycle.
constexpr Entry kSine[] = {{0, 0},        {256, 12539}, {512, 23169},
                           {1024, 32767}, {2048, 0},    {3072, -32767}};

TEST(HarmonicOscillator, FirstHarmonicAloneIsThePlainSine) {
  auto osc = std::make_unique<HarmonicOscillator>();
  int16_t levels[kHarmonicCount] = {100};
  EXPECT_EQ(osc->configure(scratch, 2400, 65535, levels, 0, 0, 0), 100);
  for (const Entry& e : kSine) {
    EXPECT_EQ(osc->table[e.index], e.value) << "entry " << e.index;
  }
}

// The three sums are 0, -5 and -1, and configure returns 1 in place of each. For {3, -4} only the
// return value is checked, since its second level is not 0.
TEST(HarmonicOscillator, SilentLevelsBecomeTheFirstHarmonic) {
  auto osc = std::make_unique<HarmonicOscillator>();
  const int16_t variants[][kHarmonicCount] = {{}, {-5}, {3, -4}};
  for (const auto& variant : variants) {
    EXPECT_EQ(osc->configure(scratch, 2400, 65535, variant, 0, 0, 0), 1);
    if (variant[1] == 0) {
      for (const Entry& e : kSine) {
        EXPECT_EQ(osc->table[e.index], e.value) << "entry " << e.index;
      }
    }
  }
}

// Levels 100 and 100 give factors of one half, each term truncated: entry 512 is 11584 + 16383 =
// 27967. addUpper alone mixes halves of the table at the index and at four times it, so entry 256
// is 6269 + 16383 = 22652. After addOctave it reads that mix at twice the index instead: 17853 / 2
// + 27967 / 2 = 8926 + 13983 = 22909.
TEST(HarmonicOscillator, MixesAndFactors) {
  const struct {
    const char* name;
    int16_t first;
    int16_t second;
    int32_t addOctave;
    int32_t addUpper;
    Entry entries[3];
  } cases[] = {
      {"halves", 100, 100, 0, 0, {{512, 27967}, {1024, 16383}, {256, 12539 / 2 + 23169 / 2}}},
      {"four times", 100, 0, 0, 1, {{256, 22652}, {512, 11584}, {1024, 16383}}},
      {"octave then twice", 100, 0, 1, 1, {{256, 22909}, {512, 22174}, {1024, 8191}}},
      // Factors beyond 1 wrap in 16 bits.
      {"negative", 30000, -29999, 0, 0, {{256, 21345}, {512, -7585}, {1024, -30000}}},
  };
  auto osc = std::make_unique<HarmonicOscillator>();
  for (const auto& c : cases) {
    int16_t levels[kHarmonicCount] = {c.first, c.second};
    osc->configure(scratch, 2400, 65535, levels, c.addOctave, c.addUpper, 0);
    for (const Entry& e : c.entries) {
      EXPECT_EQ(osc->table[e.index], e.value) << c.name << " entry " << e.index;
    }
  }
}

// Each harmonic h adds truncToInt(level / sum * sine[h * j mod 4096]) to entry j, over
// the whole cycle, for every h (odd, even, powers of two) and factors beyond 1.
TEST(HarmonicOscillator, EveryHarmonicReadsTheSineAtItsMultiple) {
  // Kept apart from scratch, which configure works in, because the expected values are read from
  // it after that call.
  WaveScratch sine;
  buildSine(sine);
  const int16_t variants[][kHarmonicCount] = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
      {32767, -32768, 32767, -32767, 5, 0, -3, 1, 0, 0, 0, -3, 0, 0, 0, 3},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};
  auto osc = std::make_unique<HarmonicOscillator>();
  for (const auto& variant : variants) {
    int16_t levels[kHarmonicCount];
    std::copy(std::begin(variant), std::end(variant), levels);
    int32_t sum = 0;
    for (int16_t l : levels) {
      sum += l;
    }
    osc->configure(scratch, 2400, 65535, levels, 0, 0, 0);
    for (int j = 0; j < kWaveSize; ++j) {
      int64_t expected = 0;
      for (int h = 1; h <= kHarmonicCount; ++h) {
        const double a = static_cast<double>(levels[h - 1]) / sum;
        expected += truncToInt(a * sine[(h * j) % kWaveSize]);
      }
      ASSERT_EQ(osc->table[j], wrap16(expected)) << "levels " << levels[0] << " entry " << j;
    }
  }
}

// Half the increment is half the frequency, hence the octave. configure also clears the phase set
// just before it.
TEST(HarmonicOscillator, SoundsAnOctaveBelowTheWaveOscillator) {
  auto harmonic = std::make_unique<HarmonicOscillator>();
  auto wave = std::make_unique<WaveOscillator>();
  int16_t levels[kHarmonicCount] = {100};
  harmonic->phase = 555;
  harmonic->configure(scratch, 3000, 65535, levels, 0, 0, 1);
  wave->configure(scratch, 3000, 65535, 2, 99, 0, 0, 1);
  EXPECT_EQ(harmonic->phase, 0u);
  EXPECT_EQ(harmonic->pitch, 7800);
  EXPECT_EQ(harmonic->increment, wave->increment >> 1);
  EXPECT_EQ(harmonic->detuneIncrement, wave->detuneIncrement >> 1);

  harmonic->setGlide(1);
  // Repeated so that the glide has arrived before the checks: 3000 from configure plus 4900 is
  // 7900, and the detuned increment is read 20 entries higher.
  for (int i = 0; i < 3000; ++i) {
    harmonic->setPitch(4900);
  }
  EXPECT_EQ(harmonic->glidePitch, 7900);
  EXPECT_EQ(harmonic->increment, pitchTables().increment[7900] >> 1);
  EXPECT_EQ(harmonic->detuneIncrement, pitchTables().increment[7920] >> 1);

  harmonic->phase = 1234;
  harmonic->restart(false);  // a note start leaves the phase running
  EXPECT_EQ(harmonic->phase, 1234u);
}

TEST(HarmonicOscillator, PlaysTheTableLikeTheWaveOscillator) {
  auto osc = std::make_unique<HarmonicOscillator>();
  int16_t levels[kHarmonicCount] = {100};
  osc->configure(scratch, 2400, 65535, levels, 0, 0, 0);
  // The 4096 entries take the top 12 bits of a 32-bit phase, so this moves 256 entries per step.
  // The expected sample is the mean of entries 256 and 512.
  osc->increment = 256u << 20;
  EXPECT_EQ(osc->nextSample(), (12539 + 23169) / 2);
}

}  // namespace
}  // namespace kv
