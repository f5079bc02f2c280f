// kvGenPresetBatch: every item is its own render on a fresh renderer, in any
// order and batch size, failures included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "golden_presets.h"
#include "kv2wav.h"
#include "presetio/preset_image.h"
#include "presetio/preset_json.h"
#include "random_presets.h"
#include "sha256.h"

namespace {

// Compares batch rendering with single rendering by hash. items() and the random preset test each
// build a list of presets with their requests; expectOwnRenders() first renders each item through
// alone() for the expected hash, then passes shuffled slices of the same list to kvGenPresetBatch.
// Both ways take their handles from loaded() and their digests from hashOf(), so a mismatch points
// to the render call and not to the setup. In these comparisons a handle serves one render and is
// deleted once its hash is taken. The last test covers the arguments a batch must refuse.
struct Item {
  std::string name;
  std::vector<uint8_t> image;
  RenderRequest request;
  bool fromFile = false;  // loaded from a file: an older version goes to the legacy library
};

// The caller owns the handle and must pass it to deletePreset. The outcome of the load is not
// returned: callers fetch it with getLastLoadError and hash it, so both ways of rendering must
// agree on it too.
PresetHandle* loaded(const Item& item) {
  PresetHandle* h = createPreset();
  if (!item.fromFile) {
    kvLoadPresetFromMemory(h, item.image.data(), item.image.size());
    return h;
  }
  // The test runs once for each CPU path at the same time: a file of its own process.
  const std::string path =
      testing::TempDir() + "kv2wav_batch_" + std::to_string(getpid()) + "_" + item.name + ".syn";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(item.image.data(), 1, item.image.size(), f);
  // Closing writes out the buffered bytes, so loadPreset finds the whole image.
  std::fclose(f);
  loadPreset(h, path.c_str());
  std::remove(path.c_str());
  return h;
}

// Puts the samples, the request's fields, the result and the load error into one digest, so a
// single string comparison covers them all. The suffix shows in a failure message that a render
// gave no samples.
std::string hashOf(const RenderRequest& r, int32_t result, uint32_t loadError) {
  kv::test::Sha256 sha;
  // sampleCount counts 16-bit values and each word holds two, so 88200 values are 44100 words.
  // Nothing here tests for null: a request without samples must carry a count below 2.
  for (int32_t i = 0; i < r.sampleCount / 2; ++i) {
    sha.updateLe32(r.samples[i]);
  }
  for (const uint32_t v :
       {r.flags, static_cast<uint32_t>(r.sampleCount), static_cast<uint32_t>(r.key),
        static_cast<uint32_t>(r.tempo), static_cast<uint32_t>(r.sequenceBars),
        static_cast<uint32_t>(result), loadError}) {
    sha.updateLe32(v);
  }
  return sha.hex() + (r.samples == nullptr ? " no samples" : "");
}

std::vector<Item> items() {
  std::vector<Item> out;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    RenderRequest r{};
    r.key = c.key;
    r.tempo = c.tempo;
    r.sequenceBars = c.sequenceBars;
    out.push_back({c.name, c.build().fileImage(2, 15), r});
  }
  for (const char* profile : {"mixed", "plain", "full"}) {
    const kv::bench::RandomPresets presets(kv::bench::RandomPresets::defaultRanges(), profile);
    for (uint64_t i = 0; i < 12; ++i) {
      RenderRequest r{};
      r.key = -1;
      r.tempo = -1;
      // Of each profile's 12 draws, 0, 3, 6 and 9 ask for no sequence bars and the other eight for
      // one.
      r.sequenceBars = static_cast<int32_t>(i % 3 == 0 ? 0 : 1);
      out.push_back({std::string(profile) + std::to_string(i),
                     kv::presetio::encodeImage(kv::presetio::jsonToImage(presets.draw(5, i))), r});
    }
  }
  // Failures: a tempo of 0 and a render too long for any buffer.
  RenderRequest zero{};
  zero.key = -1;
  zero.tempo = 0;
  zero.sequenceBars = 1;
  // Borrows the image of the second item, so the list must already hold two; the 36 random presets
  // ensure that.
  out.push_back({"tempo0", out[1].image, zero});
  kv::Preset longOne = kv::golden::plainNote();
  longOne.repeatCount = 32767;
  longOne.tailTicks = 32767;
  RenderRequest slow{};
  slow.key = -1;
  slow.tempo = 1;
  slow.sequenceBars = 1;
  out.push_back({"too_long", longOne.fileImage(2, 15), slow});
  // An older version: the legacy library renders it, inside a batch as alone.
  RenderRequest old{};
  old.key = -1;
  old.tempo = -1;
  old.sequenceBars = 1;
  out.push_back({"legacy", kv::golden::plainNote().fileImage(1, 15), old, true});
  return out;
}

// What kvGenPreset on a fresh renderer gives.
std::string alone(const Item& item) {
  PresetHandle* h = loaded(item);
  KvRenderer* r = kvCreateRenderer();
  RenderRequest request = item.request;
  const int32_t result = kvGenPreset(r, h, &request);
  // Hashed before the two deletes, because it still reads request.samples, which the test never
  // frees itself, and the handle's load error.
  const std::string hash =
      hashOf(request, result, getLastLoadError(reinterpret_cast<uintptr_t>(h)));
  kvDeleteRenderer(r);
  deletePreset(h);
  return hash;
}

// The items in rounds of shuffled orders, cut into batches of 1..16 on 0..4
// threads: each item's hash must be its render's alone.
void expectOwnRenders(const std::vector<Item>& all, int rounds, uint32_t seed) {
  std::vector<std::string> expected;
  for (const Item& item : all) {
    expected.push_back(alone(item));
  }
  // One fixed seed drives the orders, batch sizes and thread counts, so a failing run can be
  // repeated with the same standard library.
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds; ++round) {
    std::vector<size_t> order(all.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t at = 0; at < order.size();) {
      // The draw of 1 to 16 is capped by what is left: with 39 items and at = 35, a draw of 9
      // becomes 4. It is at least 1, so the loop ends.
      const size_t size = std::min<size_t>(1 + rng() % 16, order.size() - at);
      std::vector<PresetHandle*> handles;
      std::vector<RenderRequest> requests;
      for (size_t k = 0; k < size; ++k) {
        const Item& item = all[order[at + k]];
        handles.push_back(loaded(item));
        requests.push_back(item.request);
      }
      // Addresses are taken only once requests is full, since a push_back that reallocates would
      // leave earlier pointers dangling.
      std::vector<RenderRequest*> pointers;
      for (RenderRequest& r : requests) {
        pointers.push_back(&r);
      }
      ASSERT_EQ(kvGenPresetBatch(handles.data(), pointers.data(), static_cast<int32_t>(size),
                                 static_cast<int32_t>(rng() % 5)),
                1);
      for (size_t k = 0; k < size; ++k) {
        const size_t i = order[at + k];
        const uint32_t code = getLastLoadError(reinterpret_cast<uintptr_t>(handles[k]));
        // The batch call returns one value for the whole batch, so an item's own result is told
        // from its samples. It matches the hash from alone() only if kvGenPreset returns 1 with
        // samples and 0 without.
        const int32_t result = requests[k].samples != nullptr ? 1 : 0;
        EXPECT_EQ(hashOf(requests[k], result, code), expected[i]) << all[i].name;
        deletePreset(handles[k]);
      }
      at += size;
    }
  }
}

TEST(Batch, EveryItemIsItsOwnRender) {
  expectOwnRenders(items(), 6, 3);
}

// Many random presets of every profile, shortened by a fast tempo so that the
// sanitized builds can afford them: many groups of one effects shape.
TEST(Batch, RandomPresetsOfEveryProfileAreEachTheirOwnRender) {
  // Three profiles of 667 draws make 2001 items, each rendered once alone and once in a batch.
  // Tempos run from 400 to 799.
  std::vector<Item> all;
  const char* const profiles[] = {"mixed", "plain", "full"};
  std::mt19937 rng(11);
  for (const char* profile : profiles) {
    const kv::bench::RandomPresets presets(kv::bench::RandomPresets::defaultRanges(), profile);
    for (uint64_t i = 0; i < 667; ++i) {
      RenderRequest r{};
      r.key = -1;
      r.tempo = static_cast<int32_t>(400 + rng() % 400);
      r.sequenceBars = static_cast<int32_t>(i % 5 == 0 ? 0 : 1);
      all.push_back({std::string(profile) + std::to_string(i),
                     kv::presetio::encodeImage(kv::presetio::jsonToImage(presets.draw(9, i))), r});
    }
  }
  expectOwnRenders(all, 1, 5);
}

TEST(Batch, RefusesBadArgumentsAndRendersNothing) {
  const std::vector<uint8_t> image = kv::golden::plainNote().fileImage(2, 15);
  PresetHandle* h = createPreset();
  kvLoadPresetFromMemory(h, image.data(), image.size());
  RenderRequest r{};
  r.key = -1;
  r.tempo = -1;
  r.sequenceBars = 1;
  // The same handle in two slots is refused at a count of 2. The later calls pass a count of 1,
  // where only the first slot matters, so each fails for its own bad argument alone.
  PresetHandle* twice[] = {h, h};
  RenderRequest r2 = r;
  RenderRequest* both[] = {&r, &r2};
  EXPECT_EQ(kvGenPresetBatch(twice, both, 2, 1), 0);
  EXPECT_EQ(r.samples, nullptr);
  EXPECT_EQ(kvGenPresetBatch(twice, both, -1, 1), 0);
  EXPECT_EQ(kvGenPresetBatch(nullptr, both, 1, 1), 0);
  EXPECT_EQ(kvGenPresetBatch(twice, both, 1, 257), 0);
  PresetHandle* none[] = {nullptr};
  EXPECT_EQ(kvGenPresetBatch(none, both, 1, 1), 0);
  RenderRequest* noRequest[] = {nullptr};
  EXPECT_EQ(kvGenPresetBatch(twice, noRequest, 1, 1), 0);
  // An empty batch succeeds, even with null arrays.
  EXPECT_EQ(kvGenPresetBatch(nullptr, nullptr, 0, 1), 1);
  EXPECT_EQ(kvGenPresetBatch(twice, both, 1, 0), 1);
  // The same request that stayed without samples after the first refusal is filled here, so its
  // contents were not what the earlier calls refused.
  EXPECT_NE(r.samples, nullptr);
  deletePreset(h);
}

}  // namespace
