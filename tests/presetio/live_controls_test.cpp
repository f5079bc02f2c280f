// The live parameters as the fronts show them: one control for each parameter
// of the live render, over its range, with a label and a value text in a
// musician's units; and the list as the page's tests compare it.
#include "presetio/live_controls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "kv2wav.h"
#include "presetio/preset_fields.h"
#include "presetio/preset_json.h"

namespace {

using namespace kv::presetio;

TEST(LiveControls, OneForEachLiveParameterOverItsRange) {
  std::map<std::string, KvParameterInfo> parameters;
  KvParameterInfo info{};
  // The index runs until the library stops answering 1. Keying the map by name makes the size
  // check below fail if two parameters share a name.
  for (int32_t i = 0; kvParameterInfo(i, &info) == 1; ++i) {
    parameters[info.name] = info;
  }
  ASSERT_EQ(parameters.size(), static_cast<size_t>(kvParameterCount()));
  std::set<std::string> seen;
  for (const LiveControl& c : liveControls()) {
    // With no path repeated and each one found among the parameters, equal sizes at the end mean
    // that no parameter lacks a control.
    EXPECT_TRUE(seen.insert(c.path).second) << c.path << " twice";
    const auto found = parameters.find(c.path);
    ASSERT_NE(found, parameters.end()) << c.path << " is no live parameter";
    EXPECT_EQ(c.min, found->second.minimum) << c.path;
    EXPECT_EQ(c.max, found->second.maximum) << c.path;
    // The addresses are compared, so the lookup must return the list's own element and not a copy.
    EXPECT_EQ(liveControl(c.path), &c);
  }
  EXPECT_EQ(seen.size(), parameters.size());
  EXPECT_EQ(liveControl("filter.twoStage"), nullptr);
  EXPECT_EQ(liveControl("filter.cutof"), nullptr);
}

TEST(LiveControls, EachFieldHoldsItsRangeAndEachLabelIsItsOwnInItsRow) {
  std::set<std::string> labels;
  for (const LiveControl& c : liveControls()) {
    const std::string path = c.path;
    // Searching backwards from position 0 tests for the prefix alone. Paths under "live." skip the
    // comparison with a preset field; for the others the control's range may be narrower than the
    // field's, but not wider.
    if (path.rfind("live.", 0) != 0) {
      const NumericField& f = numericField(path);
      EXPECT_GE(c.min, f.min) << path;
      EXPECT_LE(c.max, f.max) << path;
    }
    const std::string label = c.label;
    // The ban on dots keeps a raw parameter path from serving as a label. The same label may recur
    // in another row or group, because both are part of the key.
    EXPECT_TRUE(label.size() > 2 && label.find('.') == std::string::npos) << path;
    EXPECT_TRUE(labels.insert(std::string(c.group) + "/" + c.row + "/" + label).second)
        << path << ": " << label << " twice in its row";
    EXPECT_NE(*c.unit, '\0') << path;
  }
}

// Times are in ticks of 120 / tempo ms: 264 ticks at tempo 132 are 240 ms. A period turns into a
// rate, so 480 ticks at 120 are 0.48 s or 2.08 Hz. Tunes are in cents, while a modulation depth
// counts 12 cents a unit: 10 gives 120 cents, +1 st 20 c. An accent level of 32 is a factor of 1 +
// 32 / 64 = 1.5, or +3.5 dB.
TEST(LiveControls, ValuesReadInMusicalUnits) {
  const struct {
    const char* path;
    int32_t value;
    int32_t tempo;
    // A negative value starts with the UTF-8 minus sign U+2212, not a hyphen. The literals are
    // split after it because a hex escape takes in each hex digit that follows, and would swallow
    // the number.
    const char* text;
  } cases[] = {
      {"filter.cutoff", 128, 120, "50 %"},
      {"filter.cutoff", 255, 120, "100 %"},
      {"filter.envDepth", -128, 120,
       "\xe2\x88\x92"
       "50 %"},
      {"filter.outputLevel", 150, 120, "150 %"},
      {"envelopes.0.times.1", 264, 132, "240 ms"},
      {"envelopes.0.times.1", 264, 66, "480 ms"},
      {"envelopes.0.times.1", 7, 132, "6.4 ms"},
      {"envelopes.0.times.1", 21, 240, "11 ms"},  // 10.5 rounds up
      {"envelopes.0.times.1", 100, 0, "100 ms"},  // no tempo reads as 120
      {"envelopes.2.times.0", 1500, 120, "1.50 s"},
      {"envelopes.2.times.0", 2000, 120, "2 s"},
      {"envelopes.1.levels.3", 51, 120, "20 %"},
      {"generators.3.tune", 480, 120, "2.08 Hz"},
      {"generators.3.tune", 0, 120, "stopped"},
      {"effects.fxPeriod", 1000, 60, "0.50 Hz"},
      {"generators.1.tune", -1200, 120,
       "\xe2\x88\x92"
       "12 st"},
      {"generators.1.tune", 1250, 120, "+12 st 50 c"},
      {"generators.0.tune", 0, 120, "+0 st"},
      {"generators.2.lfoDepth", 10, 120, "+1 st 20 c"},
      {"generators.2.envDepth", -100, 120,
       "\xe2\x88\x92"
       "12 st"},
      {"generators.0.glide", 441, 120, "250 ms"},
      {"effects.fxDelay", 300, 100, "360 ms"},
      {"accentLevel", 64, 120, "+6 dB"},
      {"accentLevel", 32, 120, "+3.5 dB"},
      {"accentLevel", 0, 120, "+0 dB"},
      {"accentCutoff", 255, 120, "+50 % cutoff"},
      {"outputGain", 3000, 120, "3000 %"},
      {"live.accentVelocity", 100, 120, "velocity 100"},
  };
  for (const auto& c : cases) {
    const LiveControl* control = liveControl(c.path);
    ASSERT_NE(control, nullptr) << c.path;
    EXPECT_EQ(liveValueText(*control, c.value, c.tempo), c.text) << c.path << " " << c.value;
  }
}

// live_controls.json beside the page's other cases: each control with its
// texts at a few values and tempos, which the page must show alike.
TEST(WebCases, LiveControlsWrittenWithTheirTexts) {
  const std::filesystem::path dir = KV2WAV_WEB_CASES;
  std::filesystem::create_directories(dir);
  Json list = Json::array();
  for (const LiveControl& c : liveControls()) {
    Json texts = Json::array();
    for (const int32_t tempo : {120, 97}) {
      // Both ends, the middle, one step above the minimum and a third of the maximum, in integer
      // division: a range of 0 to 255 gives 0, 255, 127, 1 and 85.
      for (const int32_t value : {c.min, c.max, (c.min + c.max) / 2, c.min + 1, c.max / 3}) {
        texts.push_back(
            {{"value", value}, {"tempo", tempo}, {"text", liveValueText(c, value, tempo)}});
      }
    }
    list.push_back({{"path", c.path},
                    {"group", c.group},
                    {"row", c.row},
                    {"label", c.label},
                    {"unit", c.unit},
                    {"min", c.min},
                    {"max", c.max},
                    {"texts", texts}});
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the check below.
  std::ofstream(dir / "live_controls.json") << list.dump(1) << "\n";
  EXPECT_TRUE(std::filesystem::exists(dir / "live_controls.json"));
}

}  // namespace
