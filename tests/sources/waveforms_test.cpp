#include "sources/waveforms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dsp/generate/table_sources.h"

namespace kv {
namespace {

// After a change of the definition, build and run make_tables SOURCE_DIR.
TEST(Waveforms, CommittedSinesAreWhatTheGeneratorWrites) {
  std::ifstream in(KV2WAV_SOURCE_DIR "/src/sources/wave_sines.inc", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), tables::waveSinesSource());
}

}  // namespace
}  // namespace kv
