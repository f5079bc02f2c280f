// info: the values a render uses, as the library loads them.
#include <gtest/gtest.h>

#include "preset/preset.h"
#include "presetio/preset_json.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// Takes an old file along two routes: the library loads it directly, and the tool exports it with
// info and builds a new file from that. Both results must hold the same values.
TEST(ToolInfo, TheLoadedValuesBuildBackIntoAFileThatLoadsTheSame) {
  // An old revision, with stored values that the reader migrates.
  kv::Preset stored;
  stored.envelopes[0].levels[5] = 1;
  stored.tempo = 0;
  stored.filter.saturate = 1;
  stored.filter.fixedSecondDamping = 3;
  stored.effects.fxMix = 40;
  stored.effects.fxLegacyBalance = 20;
  stored.generators[1].tune = 9;
  Scratch dir;
  writeBytes(dir.path("old.syn"), stored.fileImage(2, 2));

  const ToolRun info = runTool({"info", "--json", dir.path("old.syn")});
  ASSERT_EQ(info.status, 0) << info.err;
  const kv::presetio::Json loaded = kv::presetio::parseJson(info.out)["preset"];
  // The file was written as revision 2, so 15 here shows that the JSON describes the preset after
  // loading, not the bytes on disk.
  EXPECT_EQ(loaded["revision"], 15);
  // The file stores 40, so a dump of the raw field would fail here.
  EXPECT_EQ(loaded["effects"]["fxMix"], 75);
  EXPECT_EQ(loaded["filter"]["drive"], 3);
  writeText(dir.path("loaded.json"), loaded.dump());
  const ToolRun build =
      runTool({"preset", "build", dir.path("loaded.json"), "-o", dir.path("new.syn")});
  ASSERT_EQ(build.status, 0) << build.err;

  kv::Preset before;
  kv::Preset after;
  ASSERT_EQ(before.loadFromFile(dir.path("old.syn").c_str()), 1);
  ASSERT_EQ(after.loadFromFile(dir.path("new.syn").c_str()), 1);
  // Writing both presets at revision 15 removes the difference between the two source files'
  // revisions and leaves only the loaded values to compare.
  EXPECT_EQ(after.fileImage(2, 15), before.fileImage(2, 15));
}

}  // namespace
}  // namespace kvtest
