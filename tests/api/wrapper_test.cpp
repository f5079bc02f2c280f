// The C++ layer over the native API: loads, renders and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <kv2wav.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/preset_handle.h"
#include "preset/test_files.h"
#include "render/golden_presets.h"
#include "render/sha256.h"

namespace {

using kvtest::FileImage;
using kvtest::TempFile;

// ADD_FAILURE after each load marks one that returned. Without it a load that wrongly succeeds
// would pass, since the checks sit in the catch.
TEST(Wrapper, LoadErrorsCarryTheirCodes) {
  FileImage badMagic(15);
  // The header begins with a capital S, so this changes only the case of one letter: the magic is
  // compared exactly.
  badMagic.bytes[0] = 's';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"bad magic", badMagic.bytes, KV2WAV_LOAD_NOT_A_PRESET,
       "preset: is not a preset file, or of a newer file version"},
      {"short body", FileImage(15, 5000).bytes, KV2WAV_LOAD_TRUNCATED, "preset: ends early"},
  };
  for (const Case& c : cases) {
    try {
      kv2wav::Preset::fromBytes(c.bytes);
      ADD_FAILURE() << c.what << " loaded";
    } catch (const kv2wav::Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  try {
    kv2wav::Preset::fromFile(kvtest::tempPath("absent"));
    ADD_FAILURE() << "a missing file loaded";
  } catch (const kv2wav::Error& e) {
    EXPECT_EQ(e.code(), static_cast<uint32_t>(KV2WAV_LOAD_CANNOT_OPEN));
  }
}

// The reasons are the system's texts for ENOENT and EISDIR, so the test needs a platform with that
// wording. The truncated file does open, and its message carries no system reason.
TEST(Wrapper, AFileThatCannotBeLoadedIsNamedWithTheSystemsReason) {
  const std::string missing = kvtest::tempPath("absent.syn");
  const std::string folder = kvtest::tempPath("folder.syn");
  std::filesystem::create_directory(folder);
  FileImage shortBody(15, 5000);
  const TempFile truncated(shortBody.write());
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {missing, missing + ": cannot be opened (No such file or directory)"},
      {folder, folder + ": cannot be opened (Is a directory)"},
      {truncated.path, truncated.path + ": ends early"},
  };
  for (const Case& c : cases) {
    try {
      kv2wav::Preset::fromFile(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const kv2wav::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  std::filesystem::remove(folder);
}

TEST(Wrapper, RenderOwnsItsSamples) {
  FileImage image(15);
  image.put16(kvtest::kKey, 30);
  TempFile file(image.write());
  // Both are declared outside the inner block, so the last comparison runs after the two presets
  // are destroyed.
  kv2wav::Render out;
  std::vector<int16_t> fromHandle;
  {
    const kv2wav::Preset fromPath = kv2wav::Preset::fromFile(file.path);
    const kv2wav::Preset preset = kv2wav::Preset::fromBytes(image.bytes);
    int calls = 0;
    // The key is left unset and comes back as the file's 30, while the tempo of 90 overrides the
    // file's.
    kv2wav::RenderOptions options;
    options.tempo = 90;
    options.progress = [&](int32_t, int32_t) { ++calls; };
    const int64_t planned = preset.plannedFrames(options);
    out = kv2wav::render(preset, options);
    EXPECT_EQ(static_cast<int64_t>(out.frames()), planned);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(out.key, 30);
    EXPECT_EQ(out.tempo, 90);
    const kv::PresetHandle& h = *preset.handle();
    // A frame packs two samples in 32 bits, the first in the low half: 0x00020001 gives 1, then 2.
    // That is the interleaved order of Render.
    for (int32_t i = 0; i < h.frameCount; ++i) {
      fromHandle.push_back(static_cast<int16_t>(h.samples[i] & 0xffff));
      fromHandle.push_back(static_cast<int16_t>(h.samples[i] >> 16));
    }
    EXPECT_EQ(kv2wav::render(fromPath, options).samples, out.samples) << "path and bytes alike";
  }
  EXPECT_EQ(out.samples, fromHandle) << "the copy outlives its preset";
}

// The golden hash of a render (see golden_presets.h).
std::string goldenHash(const kv2wav::Render& out) {
  kv::test::Sha256 sha;
  // Two samples go back into one 32-bit frame, the first in the low half. The casts through
  // uint16_t stop sign extension: 1 and -1 give 0xffff0001, while a first sample of -1 without its
  // cast would fill the upper half with ones.
  for (size_t i = 0; i + 1 < out.samples.size(); i += 2) {
    sha.updateLe32(static_cast<uint16_t>(out.samples[i]) |
                   (static_cast<uint32_t>(static_cast<uint16_t>(out.samples[i + 1])) << 16));
  }
  // The order of these fields is part of the hash, and the size counts single samples, not frames.
  // A change to either would alter the hash of every case.
  sha.updateLe32(out.flags);
  sha.updateLe32(static_cast<uint32_t>(out.samples.size()));
  sha.updateLe32(static_cast<uint32_t>(out.key));
  sha.updateLe32(static_cast<uint32_t>(out.tempo));
  sha.updateLe32(static_cast<uint32_t>(out.sequenceBars));
  return sha.hex();
}

// Every golden case on a Renderer of its own renders as in a fresh process;
// on that renderer the state then carries over.
TEST(Wrapper, NewRenderersGiveTheGoldenHashes) {
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    const kv2wav::Preset preset = kv2wav::Preset::fromBytes(c.build().fileImage(2, 15));
    kv2wav::RenderOptions options;
    options.key = c.key;
    options.tempo = c.tempo;
    options.sequence = c.sequenceBars != 0;
    kv2wav::Renderer renderer;
    const kv2wav::Render first = renderer.render(preset, options);
    EXPECT_EQ(goldenHash(first), c.sha256) << c.name;
    kv2wav::Renderer twoThreads;
    twoThreads.setThreads(2);
    EXPECT_EQ(goldenHash(twoThreads.render(preset, options)), c.sha256) << c.name;
    if (std::string(c.name) == "all_effects") {
      EXPECT_NE(renderer.render(preset, options).samples, first.samples)
          << "the chorus line and smoothers carry over";
    }
  }
}

TEST(Wrapper, FailedRendersThrowWithTheirReason) {
  const kv2wav::Preset preset = kv2wav::Preset::fromBytes(FileImage(15).bytes);
  kv2wav::RenderOptions options;
  options.tempo = 0;
  try {
    kv2wav::render(preset, options);
    ADD_FAILURE() << "tempo 0 rendered";
  } catch (const kv2wav::Error& e) {
    EXPECT_EQ(e.code(), static_cast<uint32_t>(KV2WAV_RENDER_FAILED));
    EXPECT_EQ(e.reason(), KV_PLAN_TEMPO);
    EXPECT_STREQ(e.what(), "render failed: the tempo is 0 or below");
  }
  try {
    preset.plannedFrames(options);
    ADD_FAILURE() << "tempo 0 planned";
  } catch (const kv2wav::Error& e) {
    EXPECT_STREQ(e.what(), "the render would fail: the tempo is 0 or below");
  }

  // -1 is not refused as a tempo below 0: it leaves the tempo to the preset, so the render gets as
  // far as calling progress.
  options.tempo = -1;
  // The host's exception must come out of render with its own type rather than as a kv2wav::Error.
  options.progress = [](int32_t, int32_t) { throw std::logic_error("host"); };
  EXPECT_THROW(kv2wav::render(preset, options), std::logic_error);
  options.progress = nullptr;
  EXPECT_GT(kv2wav::render(preset, options).frames(), 0u) << "the handle still renders";
}

// The view is the handle's buffer itself, sample for sample what the copy
// holds, and fails as render does.
TEST(Wrapper, ARenderViewReadsTheBufferWhereItLies) {
  FileImage image(15);
  image.put16(kvtest::kKey, 30);
  kv2wav::Preset preset = kv2wav::Preset::fromBytes(image.bytes);
  kv2wav::RenderOptions options;
  options.tempo = 90;
  int calls = 0;
  options.progress = [&](int32_t, int32_t) { ++calls; };
  // Each render has a Renderer of its own, since state carried from the first could make the
  // second differ. Both temporaries are gone when the view is read: the samples lie in the preset,
  // which must stay alive.
  const kv2wav::Render copy = kv2wav::Renderer().render(preset, options);
  const kv2wav::RenderView view = kv2wav::Renderer().renderInPlace(preset, options);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(view.frames, preset.handle()->samples);
  // frameCount counts frames, but sample() takes the index of a single sample, so the loop runs to
  // twice this count. The check against 0 keeps it from passing on an empty render.
  ASSERT_EQ(view.frameCount, copy.frames());
  ASSERT_GT(view.frameCount, 0u);
  for (size_t i = 0; i < copy.samples.size(); ++i) {
    ASSERT_EQ(view.sample(i), copy.samples[i]) << i;
  }
  EXPECT_EQ(view.flags, copy.flags);
  EXPECT_EQ(view.key, 30);
  EXPECT_EQ(view.tempo, 90);
  EXPECT_EQ(view.sequenceBars, copy.sequenceBars);

  options.tempo = 0;
  try {
    kv2wav::Renderer().renderInPlace(preset, options);
    ADD_FAILURE() << "tempo 0 rendered";
  } catch (const kv2wav::Error& e) {
    EXPECT_EQ(e.reason(), KV_PLAN_TEMPO);
    EXPECT_STREQ(e.what(), "render failed: the tempo is 0 or below");
  }
}

// What an outcome or a render alone gives: the golden hash, or the error.
struct Alone {
  std::string hash;
  std::string error;
  uint32_t code = 0;
  int32_t reason = KV_PLAN_OK;
};

// The renders alone and the batch outcomes go through the same catches, so their results compare
// field by field. A success leaves error empty and a failure leaves hash empty; an exception of
// another type leaves the function and fails the test.
Alone outcomeOf(const std::function<kv2wav::Render()>& render) {
  Alone out;
  try {
    out.hash = goldenHash(render());
  } catch (const kv2wav::Error& e) {
    out.error = e.what();
    out.code = e.code();
    out.reason = e.reason();
  } catch (const std::logic_error& e) {
    out.error = std::string("logic: ") + e.what();
  }
  return out;
}

// Golden presets, a tempo-0 item and one whose progress throws, in two
// orders: each outcome is that item's render alone on a fresh Renderer, and
// the failures leave the others alone.
TEST(Wrapper, ABatchGivesEachItemItsRenderAlone) {
  // All presets are in place before the batch items take their addresses, because a growing vector
  // would move them.
  std::vector<kv2wav::Preset> presets;
  std::vector<kv2wav::RenderOptions> options;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    presets.push_back(kv2wav::Preset::fromBytes(c.build().fileImage(2, 15)));
    kv2wav::RenderOptions o;
    o.key = c.key;
    o.tempo = c.tempo;
    o.sequence = c.sequenceBars != 0;
    options.push_back(o);
  }
  // Items 1 and 2 are made to fail below, which leaves at least two that render.
  ASSERT_GE(options.size(), 4u);
  options[1].tempo = 0;
  int calls = 0;
  options[2].progress = [&](int32_t, int32_t) {
    ++calls;
    throw std::logic_error("host");
  };
  std::vector<Alone> alone;
  for (size_t i = 0; i < presets.size(); ++i) {
    alone.push_back(outcomeOf([&] { return kv2wav::Renderer().render(presets[i], options[i]); }));
  }
  EXPECT_EQ(alone[1].reason, KV_PLAN_TEMPO);
  EXPECT_EQ(alone[2].error, "logic: host");
  // The render alone of item 2 has already counted one call.
  calls = 0;

  for (const int threads : {1, 0, 3}) {
    std::vector<size_t> order(presets.size());
    for (size_t i = 0; i < order.size(); ++i) {
      // Three threads get the reversed order, so the failing items have other neighbours before
      // them: five presets would go 4, 3, 2, 1, 0.
      order[i] = threads == 3 ? order.size() - 1 - i : i;
    }
    std::vector<kv2wav::BatchItem> items;
    for (size_t i : order) {
      items.push_back({&presets[i], options[i]});
    }
    const auto outcomes = kv2wav::renderBatch(items, threads);
    ASSERT_EQ(outcomes.size(), items.size());
    // Outcome k belongs to item k, whose preset is order[k], so the expected result is looked up
    // through the order.
    for (size_t k = 0; k < order.size(); ++k) {
      const Alone got = outcomeOf([&] { return outcomes[k].value(); });
      const Alone& want = alone[order[k]];
      EXPECT_EQ(got.hash, want.hash) << order[k] << " on " << threads;
      EXPECT_EQ(got.error, want.error) << order[k] << " on " << threads;
      EXPECT_EQ(got.code, want.code) << order[k] << " on " << threads;
      EXPECT_EQ(got.reason, want.reason) << order[k] << " on " << threads;
      EXPECT_EQ(outcomes[k].ok(), want.error.empty()) << order[k];
    }
  }
  // One item has this callback in each of the three batches, and it throws at its first call.
  EXPECT_EQ(calls, 3) << "a throwing progress is called once per render";
}

// Views read each preset's buffer; a batch that cannot be rendered renders
// nothing.
TEST(Wrapper, ABatchInPlaceReadsEachBufferAndRefusesAPresetNamedTwice) {
  FileImage image(15);
  image.put16(kvtest::kKey, 30);
  kv2wav::Preset a = kv2wav::Preset::fromBytes(image.bytes);
  image.put16(kvtest::kKey, 42);
  kv2wav::Preset b = kv2wav::Preset::fromBytes(image.bytes);
  const kv2wav::Render aloneA = kv2wav::Renderer().render(a);
  const kv2wav::Render aloneB = kv2wav::Renderer().render(b);
  // b goes before a, so the views are shown to follow the order of the items, and the different
  // keys tell the two apart.
  const auto views = kv2wav::renderBatchInPlace({{&b, {}}, {&a, {}}}, 2);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].value().frames, b.handle()->samples);
  EXPECT_EQ(views[1].value().frames, a.handle()->samples);
  for (const auto& [view, copy] :
       {std::pair{views[0].value(), aloneB}, std::pair{views[1].value(), aloneA}}) {
    ASSERT_EQ(view.frameCount, copy.frames());
    EXPECT_EQ(view.key, copy.key);
    for (size_t i = 0; i < copy.samples.size(); ++i) {
      ASSERT_EQ(view.sample(i), copy.samples[i]) << i;
    }
  }

  // Not rendered before, so its null sample pointer shows at the end that the refusals came before
  // any rendering.
  kv2wav::Preset fresh = kv2wav::Preset::fromBytes(image.bytes);
  // Two items on one preset would share one buffer. The second batch starts with a valid item, so
  // the whole list has to be checked before the first render.
  const std::vector<std::vector<kv2wav::BatchItem>> refused = {{{&fresh, {}}, {&fresh, {}}},
                                                               {{&fresh, {}}, {nullptr, {}}}};
  for (const auto& items : refused) {
    EXPECT_THROW(kv2wav::renderBatch(items), std::invalid_argument);
  }
  EXPECT_THROW(kv2wav::renderBatch({{&fresh, {}}}, 257), std::invalid_argument);
  EXPECT_EQ(fresh.handle()->samples, nullptr) << "nothing rendered";
  EXPECT_TRUE(kv2wav::renderBatch({}).empty());
}

TEST(Wrapper, ARendererTakesOneToEightThreads) {
  kv2wav::Renderer renderer;
  EXPECT_THROW(renderer.setThreads(0), std::invalid_argument);
  EXPECT_THROW(renderer.setThreads(9), std::invalid_argument);
  renderer.setThreads(8);
}

TEST(Wrapper, RenderersRenderAsFreshProcesses) {
  FileImage image(15);
  image.put16(kvtest::kKey, 30);
  const kv2wav::Preset preset = kv2wav::Preset::fromBytes(image.bytes);
  kv2wav::Renderer first;
  kv2wav::Renderer second;
  const kv2wav::Render a = first.render(preset);
  // Leaves used state in first, so the next check shows that none of it reaches second.
  first.render(preset);
  EXPECT_GT(a.frames(), 0u);
  EXPECT_EQ(second.render(preset).samples, a.samples) << "a new renderer starts fresh";

  RenderRequest request{};
  // -1 leaves key and tempo to the preset, and sequenceBars asks for the sequence as default
  // options do, so the C call must give the same length. sampleCount counts single samples, hence
  // size() and not frames().
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  kv2wav::Renderer third;
  ASSERT_EQ(kvGenPreset(third.get(), preset.handle(), &request), 1);
  EXPECT_EQ(request.sampleCount, static_cast<int32_t>(a.samples.size()));
}

}  // namespace

namespace {

TEST(Wrapper, LiveRenderPlaysThePatternAndEndsWithItsScope) {
  const std::vector<uint8_t> image = kv::golden::plainSequence().fileImage(2, 15);
  const kv2wav::Preset preset = kv2wav::Preset::fromBytes(image);
  kv2wav::Renderer renderer;
  // Rendered on a separate Renderer, so renderer is still fresh when live play starts.
  const kv2wav::Render offline = kv2wav::Renderer().render(preset);
  std::vector<int16_t> live(2 * 3000);
  {
    kv2wav::LiveRender play(renderer, preset);
    std::vector<int16_t> block(2 * 1000);
    // The size of block sets the length: 2000 samples are 1000 stereo frames. Block b lands at
    // 2000 * b, so the last one, b = 2, fills 4000 to 5999.
    for (int b = 0; b < 3; ++b) {
      play.render({}, block);
      std::copy(block.begin(), block.end(), live.begin() + 2 * 1000 * b);
    }
    EXPECT_EQ(play.parameter(0), kv::golden::plainSequence().filter.cutoff);
    EXPECT_THROW(play.parameter(-1), std::out_of_range);
    // The event is placed at 2000, past the end of a block of 1000 frames.
    EXPECT_THROW(play.render({{2000, KV_LIVE_NOTE_ON, 30, 100}}, block), std::invalid_argument);
  }
  // This form of std::equal takes its length from live alone, so the offline render must hold at
  // least 6000 samples.
  EXPECT_TRUE(std::equal(live.begin(), live.end(), offline.samples.begin()));
  int16_t frame[2];
  EXPECT_EQ(kvLiveRender(renderer.get(), nullptr, 0, frame, 1), 0);  // stopped by the scope
  EXPECT_EQ(kv2wav::LiveRender::parameters().size(), static_cast<size_t>(kvParameterCount()));

  kv2wav::RenderOptions options;
  options.tempo = 0;
  try {
    kv2wav::LiveRender refused(renderer, preset, options);
    ADD_FAILURE() << "a tempo of 0 started";
  } catch (const kv2wav::Error& e) {
    EXPECT_EQ(e.reason(), KV_PLAN_TEMPO);
    EXPECT_STREQ(e.what(), "the preset cannot play live: the tempo is 0 or below");
  }
}

}  // namespace
