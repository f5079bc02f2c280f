/*
 * Checks softClip against fixed values, its sine definition and the committed table source, then
 * pins the first numbers of Random from its initial state and from a seed.
 */
#include "dsp/soft_clip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/intmath.h"
#include "base/sine.h"
#include "dsp/generate/table_sources.h"
#include "dsp/random.h"

namespace kv {
namespace {

TEST(SoftClip, Values) {
  const struct {
    int32_t k;
    int32_t value;
  } cases[] = {{0, 0}, {32768, 23169}, {65535, 32766}, {-65535, -32766}, {-32768, -23169}};
  for (const auto& c : cases) {
    EXPECT_EQ(softClip(c.k), c.value) << "k " << c.k;
  }
  // Odd symmetry carries the rising order over to negative k, so one loop covers both halves.
  for (int32_t k = 1; k <= kSoftClipMax; ++k) {
    ASSERT_EQ(softClip(-k), -softClip(k));
    ASSERT_LE(softClip(k - 1), softClip(k));
  }
}

TEST(SoftClip, TableIsTheQuarterSine) {
  double angle = 0.0;
  for (int32_t k = 0; k <= kSoftClipMax; ++k) {
    ASSERT_EQ(softClip(k), truncToInt(sine(angle) * 32767.0)) << "k " << k;
    // The angle is summed step by step, not computed as k times the step. The two round
    // differently, which could change a truncated table value.
    angle = angle + 3.141592653589793 / 131072.0;
  }
}

// After a change of the definition, build and run make_tables SOURCE_DIR.
TEST(SoftClip, CommittedStepsAreWhatTheGeneratorWrites) {
  // Binary mode keeps the line endings, so the comparison is byte for byte.
  std::ifstream in(KV2WAV_SOURCE_DIR "/src/dsp/soft_clip_steps.inc", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), tables::softClipStepsSource());
}

TEST(Random, SequencesFromSeeds) {
  Random random;  // the state at load
  EXPECT_EQ(random.next(), 41);
  EXPECT_EQ(random.next(), 18467);
  EXPECT_EQ(random.next(), 6334);
  random.seed(666);
  for (int32_t expected : {2213, 22734, 23992, 5052, 29849}) {
    EXPECT_EQ(random.next(), expected);
  }
}

}  // namespace
}  // namespace kv
