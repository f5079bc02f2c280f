// Host threads calling the default exports at once, each on its own handles:
// the exports take turns, so every render equals its fresh-process hash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "golden_render.h"

namespace {

using kv::golden::GoldenCase;
using kv::golden::kGoldenCases;

// Presets whose renders leave no state that a later render hears: no glide,
// chorus, state-variable filter, smoothing or random modulator.
const GoldenCase* stateFreeCases() {
  return &kGoldenCases[0];  // plain_note, plain_sequence
}
constexpr int kStateFreeCount = 2;

std::string presetPath(const GoldenCase& c, int thread) {
  std::string name = "kv2wav_threads_";
  name += c.name;
  name += '_';
  name += std::to_string(getpid());
  name += '_';
  name += std::to_string(thread);
  name += ".syn";
  return (std::filesystem::temp_directory_path() / name).string();
}

TEST(DefaultExports, StateFreePresetsRenderAlikeInAnyOrder) {
  const GoldenCase* cases = stateFreeCases();
  for (const GoldenCase& before : kGoldenCases) {
    for (int i = 0; i < kStateFreeCount; ++i) {
      ASSERT_FALSE(kv::golden::renderCaseHash(before, presetPath(before, 0)).empty());
      EXPECT_EQ(kv::golden::renderCaseHash(cases[i], presetPath(cases[i], 0)), cases[i].sha256)
          << cases[i].name << " after " << before.name;
    }
  }
}

TEST(DefaultExports, ConcurrentHostThreadsGetExactRenders) {
  constexpr int kThreads = 8;
  constexpr int kRenders = 50;
  const GoldenCase* cases = stateFreeCases();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRenders; ++r) {
        const GoldenCase& c = cases[(t + r) % kStateFreeCount];
        if (kv::golden::renderCaseHash(c, presetPath(c, t)) != c.sha256) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrong.load(), 0) << "of " << kThreads * kRenders << " renders";
}

}  // namespace
