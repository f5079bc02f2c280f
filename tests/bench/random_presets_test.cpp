// The random presets of the benchmarks: repeatable, accepted by the tool's
// JSON reader, the mix the ranges file asks for, and audible.
#include "random_presets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "kv2wav.h"
#include "presetio/preset_image.h"
#include "presetio/preset_json.h"

namespace {

using kv::bench::Json;
using kv::bench::RandomPresets;

// Tests random preset draws from their JSON up to the rendered sound. The tests build a
// RandomPresets from the default ranges, altered in the test of malformed ones, and a profile
// name, then call draw(seed, index). The JSON goes to jsonToImage to be accepted, and in the last
// test on through encodeImage and a .syn file to genPreset to be heard. everyEffect() and
// shapeOf() reduce a draw to what the profile tests compare: a yes or no, and a smaller JSON of
// switches and kinds. Seeds are fixed, so the limits on shares and averages judge the same draws
// on each run.
bool everyEffect(const Json& p) {
  const Json& e = p["effects"];
  return e["fxBypass"] == 0 && e["fxFeedback"] != 0 && e["fxDepth"] != 0 && e["fxFilterMix"] != 0 &&
         e["fxSweepRange"] != 0 && (e.contains("fxPanSweep") || e.contains("fxEchoPan")) &&
         p["smoothing"] != 0;
}

TEST(RandomPresets, DrawsDependOnSeedAndIndexAlone) {
  const RandomPresets presets(RandomPresets::defaultRanges(), "mixed");
  const Json third = presets.draw(7, 3);
  // The empty profile name must give the same draw as "mixed".
  EXPECT_EQ(RandomPresets(RandomPresets::defaultRanges(), "").draw(7, 3), third);
  // Draws made in between must not move the sequence on: the draw of seed 7 and index 3 has to
  // come out the same after them.
  for (uint64_t i = 0; i < 3; ++i) {
    presets.draw(7, i);
  }
  EXPECT_EQ(presets.draw(7, 3), third);
  EXPECT_NE(presets.draw(7, 4), third);
  EXPECT_NE(presets.draw(8, 3), third);
}

TEST(RandomPresets, EveryDrawIsAPresetOfTheTool) {
  for (const char* profile : {"mixed", "plain", "full", "fullShape", "plainShape"}) {
    const RandomPresets presets(RandomPresets::defaultRanges(), profile);
    for (uint64_t i = 0; i < 300; ++i) {
      const Json p = presets.draw(1, i);
      // A failure prints the whole preset, so the rejected draw can be studied without running the
      // generator again.
      EXPECT_NO_THROW(kv::presetio::jsonToImage(p)) << profile << " " << i << ": " << p.dump();
    }
  }
}

TEST(RandomPresets, ProfilesGiveTheirMix) {
  struct Case {
    const char* profile;
    double sequences;  // expected shares
    double everyEffect;
    double bypassed;
  };
  const int n = 600;
  // In "mixed" about a third of the draws has every effect and a third is bypassed, which leaves a
  // third with only some effects. The two never overlap, since everyEffect() requires fxBypass to
  // be 0.
  for (const Case c : {Case{"mixed", 0.6, 0.34, 0.33}, Case{"plain", 0.6, 0.0, 1.0},
                       Case{"full", 0.6, 1.0, 0.0}}) {
    const RandomPresets presets(RandomPresets::defaultRanges(), c.profile);
    int sequences = 0, every = 0, bypassed = 0;
    for (int i = 0; i < n; ++i) {
      const Json p = presets.draw(2, static_cast<uint64_t>(i));
      // The comparison adds 1 or 0, so this counts the draws whose sequence is on.
      sequences += p["sequenceOff"] == 0;
      every += everyEffect(p);
      bypassed += p["effects"]["fxBypass"] == 1;
    }
    // A tolerance of 0.06 is 36 draws of 600: for an expected share of 0.6, counts from about 324
    // to 396 pass.
    EXPECT_NEAR(sequences / double(n), c.sequences, 0.06) << c.profile;
    EXPECT_NEAR(every / double(n), c.everyEffect, 0.06) << c.profile;
    EXPECT_NEAR(bypassed / double(n), c.bypassed, 0.06) << c.profile;
  }
}

// The switches, kinds and counts of a draw: what a voice's plan is made of,
// whatever the parameters and notes.
Json shapeOf(const Json& p) {
  // A missing key and a value of 0 both count as off, so two presets that differ only in spelling
  // out a zero have the same shape.
  auto on = [](const Json& o, const char* name) { return o.contains(name) && o[name] != 0; };
  Json s = {{"sequenceOff", p["sequenceOff"]},
            {"retrigger", {on(p, "retriggerAmpEnv"), on(p, "retriggerFilterEnv")}},
            {"followSequence", p["followSequence"]},
            {"filterMode", p["filterMode"]},
            {"smoothing", on(p, "smoothing")},
            {"renderOptions", p["renderOptions"]},
            {"doubleLength", p["doubleLength"]},
            {"freeRunPhase", p["freeRunPhase"]}};
  for (const Json& g : p["generators"]) {
    Json o = Json::object();
    // These keep their exact value, with 0 for a missing key, while the depths below shrink to on
    // or off: a glide of 5 and one of 90 give the same shape, but two values of detune do not.
    for (const char* kind : {"off", "shape", "addOctave", "addUpper", "detune"}) {
      o[kind] = g.value(kind, Json(0));
    }
    for (const char* depth : {"glide", "lfoDepth", "envDepth", "linkDepth"}) {
      o[depth] = on(g, depth);
    }
    // One entry for each generator, in order, so the number of generators is part of the shape as
    // well.
    s["generators"].push_back(o);
  }
  for (const Json& e : p["envelopes"]) {
    s["envelopes"].push_back(e.value("off", 0));
  }
  // A preset without a filter gets no "filter" entry and so differs from one whose filter parts
  // are all off.
  if (p.contains("filter")) {
    const Json& f = p["filter"];
    for (const char* part : {"envDepth", "lfoDepth", "bandLevel", "highLevel", "drive", "twoStage",
                             "saturate", "slew", "fixedSecondDamping"}) {
      s["filter"][part] = on(f, part);
    }
  }
  const Json& e = p["effects"];
  for (const char* part : {"fxBypass", "fxFeedback", "fxDepth", "fxFilterMix", "fxSweepRange",
                           "fxNotch", "fxInvert", "fxPanSweep", "fxEchoPan"}) {
    s["effects"][part] = on(e, part);
  }
  s["effects"]["fxFilterType"] = e.value("fxFilterType", Json(0));
  return s;
}

// Each shape profile draws one shape and still varies the parameters and the
// notes; the two shapes differ.
TEST(RandomPresets, ShapeProfilesHoldEveryDrawToOneShape) {
  Json shapes = Json::object();
  for (const char* profile : {"fullShape", "plainShape"}) {
    const RandomPresets presets(RandomPresets::defaultRanges(), profile);
    const Json first = presets.draw(1, 0);
    // Sets keep distinct values only, so their sizes tell how much the draws vary while the shape
    // stands still.
    std::set<Json> cutoffs, notes;
    for (uint64_t i = 0; i < 300; ++i) {
      const Json p = presets.draw(1, i);
      ASSERT_EQ(shapeOf(p), shapeOf(first)) << profile << " " << i << ": " << p.dump();
      cutoffs.insert(p["filter"]["cutoff"]);
      notes.insert(p["notes"]);
    }
    // A profile that froze its parameters along with its shape would leave one cutoff here; more
    // than 50 cutoffs and 250 note lists must turn up in 300 draws.
    EXPECT_GT(cutoffs.size(), 50u) << profile;
    EXPECT_GT(notes.size(), 250u) << profile;
    shapes[profile] = shapeOf(first);
  }
  EXPECT_TRUE(everyEffect(RandomPresets(RandomPresets::defaultRanges(), "fullShape").draw(1, 0)));
  EXPECT_NE(shapes["fullShape"], shapes["plainShape"]);
  const RandomPresets mixed(RandomPresets::defaultRanges(), "mixed");
  // Guards the comparison itself: if shapeOf() gave the same result for every preset, the loop
  // above would pass without proving anything.
  EXPECT_NE(shapeOf(mixed.draw(1, 0)), shapeOf(mixed.draw(1, 1))) << "the test tells shapes apart";
}

TEST(RandomPresets, MalformedRangesAreNamed) {
  struct Case {
    const char* what;
    void (*change)(Json&);
    const char* profile;
    const char* message;
  };
  const Case cases[] = {
      {"share above 1", [](Json& r) { r["shares"]["rest"] = 1.5; }, "mixed", "rest"},
      {"reversed range",
       [](Json& r) {
         // The lower bound is above the upper one.
         r["ranges"]["tempo"] = {150, 90};
       },
       "mixed", "tempo"},
      {"beyond 16 bits",
       [](Json& r) {
         // 40000 is above 32767, the largest signed 16-bit value.
         r["ranges"]["key"] = {0, 40000};
       },
       "mixed", "key"},
      {"empty choice",
       [](Json& r) {
         r["ranges"]["shape"] = {{"choice", Json::array()}};
       },
       "mixed", "shape"},
      {"unknown profile", [](Json&) {}, "loud", "loud"},
      {"profile sets a range", [](Json& r) { r["profiles"]["full"]["tempo"] = 1; }, "full",
       "tempo"},
      {"profile sets no range",
       [](Json& r) {
         r["profiles"]["full"]["loudness"] = {1, 2};
       },
       "full", "loudness"},
      {"profile share above 1", [](Json& r) { r["profiles"]["full"]["rest"] = 2; }, "full", "rest"},
      {"no shares", [](Json& r) { r.erase("shares"); }, "mixed", "shares"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new copy of the defaults, so one case's damage does not reach the
    // next.
    Json ranges = RandomPresets::defaultRanges();
    c.change(ranges);
    try {
      RandomPresets presets(ranges, c.profile);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& e) {
      // The message must contain the offending name, so that whoever edits the ranges can find the
      // entry. An exception of another type is not caught here and fails the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  Json ranges = RandomPresets::defaultRanges();
  ranges["ranges"].erase("tempo");
  // A range missing altogether passes the constructor and is reported only by the draw that needs
  // it.
  const RandomPresets presets(ranges, "mixed");
  EXPECT_THROW(presets.draw(1, 0), std::runtime_error);
}

// Renders through the C API, as the benchmarks do; most draws must be heard
// and last about 4 s.
TEST(RandomPresets, MostDrawsAreAudible) {
  const RandomPresets presets(RandomPresets::defaultRanges(), "mixed");
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("kv2wav_random_preset_" + std::to_string(::getpid()) + ".syn");
  const int n = 100;
  int audible = 0;
  double seconds = 0;
  for (int i = 0; i < n; ++i) {
    const auto bytes = kv::presetio::encodeImage(kv::presetio::jsonToImage(presets.draw(3, i)));
    // Each draw overwrites the same file, whose name holds the process id so that test processes
    // running side by side do not share it.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Closing writes out what is still buffered, so a failed write can show up only here, and
    // loadPreset needs the complete file.
    ASSERT_EQ(std::fclose(f), 0);
    PresetHandle* handle = createPreset();
    ASSERT_EQ(loadPreset(handle, file.c_str()), 1);
    RenderRequest request{};
    request.key = -1;
    request.tempo = -1;
    request.sequenceBars = 1;
    ASSERT_EQ(genPreset(handle, &request), 1) << i;
    const auto* samples = reinterpret_cast<const int16_t*>(request.samples);
    int peak = 0;
    for (int32_t s = 0; s < request.sampleCount; ++s) {
      // Widened to int before abs, so that -32768 gives 32768, which 16 bits cannot hold.
      peak = std::max(peak, std::abs(int{samples[s]}));
    }
    // 1036 / 32768 is about 0.0316, and 20 * log10 of that is -30.
    audible += peak >= 1036;  // -30 dBFS
    // sampleCount covers both channels: 352800 values are 176400 frames, or 4 s at 44100 Hz.
    seconds += request.sampleCount / 2 / 44100.0;
    // Deleted only after the peak and the length are taken from the render.
    deletePreset(handle);
  }
  std::filesystem::remove(file);
  EXPECT_GE(audible, 90);
  EXPECT_NEAR(seconds / n, 4.0, 1.0);
}

}  // namespace
