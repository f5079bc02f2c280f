// The built plugins in the project's headless hosts against the offline
// render: the golden presets' patterns and MIDI clips in note mode
// (plugin_cases.h), at every block size, in both formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_cases.h"
#include "plugin_host.h"

namespace {

using kvtest::plugin::kBlocks;
using kvtest::plugin::PluginCase;
using kvtest::plugin::PluginHost;
using kvtest::plugin::Take;

std::unique_ptr<PluginHost> open(const std::string& format) {
  return format == "clap" ? kvtest::plugin::openClap(KV2WAV_CLAP_FILE)
                          : kvtest::plugin::openLv2(KV2WAV_LV2_BUNDLE);
}

// Each take at every block size in a fresh instance; the number played.
int playAll(const std::string& format, const std::vector<PluginCase>& cases) {
  int compared = 0;
  for (const PluginCase& c : cases) {
    for (const int32_t block : kBlocks) {
      const auto host = open(format);
      EXPECT_TRUE(host->loadState(c.state)) << c.name;
      const Take take = kvtest::plugin::play(*host, c.events, c.frames, block, c.transport);
      EXPECT_EQ(kvtest::plugin::firstDifference(take, c.reference, c.frames), -1)
          << c.name << " block " << block;
      ++compared;
    }
  }
  return compared;
}

class Plugin : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Formats, Plugin, ::testing::Values("clap", "lv2"),
                         [](const auto& param) { return param.param; });

TEST_P(Plugin, PatternModeIsTheOfflineRender) {
  EXPECT_EQ(playAll(GetParam(), kvtest::plugin::patternCases()),
            5 * static_cast<int>(std::size(kBlocks)));
}

TEST_P(Plugin, NoteModeIsTheToolsMidiRender) {
  const std::string dir = ::testing::TempDir() + "kv2wav_plugin_" + GetParam();
  EXPECT_EQ(playAll(GetParam(), kvtest::plugin::clipCases(dir)),
            2 * 3 * static_cast<int>(std::size(kBlocks)));
}

}  // namespace
