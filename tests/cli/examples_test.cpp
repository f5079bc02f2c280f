// The example presets the build makes: each renders, not silent and not
// clipped flat, for at least a few seconds.
#include <gtest/gtest.h>

#include <cmath>

#include "tool_run.h"

namespace kvtest {
namespace {

TEST(ToolExamples, RenderAtSaneLevels) {
  for (const char* name :
       {"acid_bass", "chorus_pad", "noise_percussion", "fm_bell", "additive_organ"}) {
    const LibraryRender r =
        renderInFreshProcess(std::string(KV2WAV_EXAMPLES) + "/" + name + ".syn");
    ASSERT_EQ(r.result, 1) << name;
    const size_t frames = r.buffer.size() / 4;
    EXPECT_GT(frames, 44100u * 3) << name;
    int peak = 0;
    double energy = 0;
    for (size_t i = 0; i < frames * 2; ++i) {
      const int s = static_cast<int16_t>(r.buffer[2 * i] | (r.buffer[2 * i + 1] << 8));
      peak = std::max(peak, std::abs(s));
      energy += static_cast<double>(s) * s;
    }
    const double rmsDb =
        10 * std::log10(energy / static_cast<double>(frames * 2) / 32768.0 / 32768.0);
    EXPECT_GE(peak, 8192) << name << ": quieter than -12 dBFS";
    EXPECT_LT(rmsDb, -4.0) << name << ": clipped flat";
    EXPECT_GT(rmsDb, -40.0) << name;
  }
}

}  // namespace
}  // namespace kvtest
