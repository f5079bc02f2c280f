// info: the values a render uses, as the library loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "preset/preset.h"
#include "presetio/preset_json.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// Takes a preset through info, back through build and into the library again. Settings that info
// left out, or that build read differently, would make the final images differ.
TEST(ToolInfo, TheLoadedValuesBuildBackIntoAFileThatLoadsTheSame) {
  // An old revision, with stored values that the reader migrates.
  kv::Preset stored;
  // These are the values as stored. Loading changes some of them: the mix of 40 saved here is
  // expected as 75 below, so info must report what was loaded, not the file's raw contents.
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
  // info wraps the settings in an object; only its "preset" member has the form that build
  // accepts.
  const kv::presetio::Json loaded = kv::presetio::parseJson(info.out)["preset"];
  EXPECT_EQ(loaded["revision"], 15);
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
  // Compares both as images of the same version and revision, because the files themselves differ:
  // old.syn was written with revision 2.
  EXPECT_EQ(after.fileImage(2, 15), before.fileImage(2, 15));
}

// A segment's time is its length, not a moment: "+250 ticks → 170".
TEST(ToolInfo, EnvelopeSegmentsReadAsLengths) {
  kv::Preset p;
  // The -5 checks the sign: a length is printed with a plus unless it is negative.
  const int16_t times[] = {0, 250, -5, 700, 10, 10, 10, 10};
  const int16_t levels[] = {255, 170, 95, 40, 30, 20, 10, 5};
  std::copy(std::begin(times), std::end(times), p.envelopes[0].times);
  std::copy(std::begin(levels), std::end(levels), p.envelopes[0].levels);
  // The arrays above cover eight segments; this sets the ninth level, which ends the expected text
  // as "+0 ticks → 0".
  p.envelopes[0].levels[8] = 0;
  Scratch dir;
  ASSERT_EQ(p.saveToFile(dir.path("e.syn").c_str(), 2, 15), 1);
  const ToolRun info = runTool({"info", dir.path("e.syn")});
  ASSERT_EQ(info.status, 0) << info.err;
  // Six segments fill a line, and the rest continue under the first one, indented past the
  // envelope's name.
  const std::string expected =
      "envelopes (each segment: +ticks it takes → level it reaches)\n"
      "  amplitude  +0 ticks → 255  +250 ticks → 170  -5 ticks → 95  +700 ticks → 40  "
      "+10 ticks → 30  +10 ticks → 20\n"
      "             +10 ticks → 10  +10 ticks → 5  +0 ticks → 0\n";
  EXPECT_NE(info.out.find(expected), std::string::npos) << info.out;
}

}  // namespace
}  // namespace kvtest
