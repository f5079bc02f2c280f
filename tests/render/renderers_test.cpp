// Renderers of the native C API: a new renderer renders as a fresh process
// does, renderers on threads leave each other alone, and a chain of renders
// on one renderer carries state over as the default exports do.
// A renderer set to several threads renders the same frames.
//   test_renderers --export-chain   prints the hashes of the chain rendered
//                                   through genPreset in this fresh process
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "golden_render.h"

namespace {

using kv::golden::GoldenCase;
using kv::golden::kGoldenCases;

constexpr int kCases = static_cast<int>(std::size(kGoldenCases));

std::string selfPath;

// The golden hash (see golden_presets.h) of a finished render.
std::string hashOf(const RenderRequest& r) {
  kv::test::Sha256 sha;
  for (int32_t i = 0; i < r.sampleCount / 2; ++i) {
    sha.updateLe32(r.samples[i]);
  }
  for (uint32_t v : {r.flags, static_cast<uint32_t>(r.sampleCount), static_cast<uint32_t>(r.key),
                     static_cast<uint32_t>(r.tempo), static_cast<uint32_t>(r.sequenceBars)}) {
    sha.updateLe32(v);
  }
  return sha.hex();
}

RenderRequest requestOf(const GoldenCase& c) {
  RenderRequest r{};
  r.key = c.key;
  r.tempo = c.tempo;
  r.sequenceBars = c.sequenceBars;
  return r;
}

// Every golden case's preset loaded from its file into a handle of its own.
class CaseHandles {
 public:
  explicit CaseHandles(const std::string& tag) {
    for (const GoldenCase& c : kGoldenCases) {
      const std::string path =
          (std::filesystem::temp_directory_path() /
           ("kv2wav_renderers_" + tag + "_" + c.name + "_" + std::to_string(getpid()) + ".syn"))
              .string();
      PresetHandle* h = createPreset();
      if (c.build().saveToFile(path.c_str(), 2, 15) != 1 || loadPreset(h, path.c_str()) != 1) {
        ADD_FAILURE() << c.name << ": cannot load";
      }
      std::remove(path.c_str());
      handles.push_back(h);
    }
  }
  ~CaseHandles() {
    for (PresetHandle* h : handles) {
      deletePreset(h);
    }
  }
  CaseHandles(const CaseHandles&) = delete;
  CaseHandles& operator=(const CaseHandles&) = delete;

  // The hash of a render of case i on the renderer, or through genPreset
  // when renderer is null; empty when the render fails.
  std::string render(KvRenderer* renderer, int i) {
    RenderRequest r = requestOf(kGoldenCases[i]);
    const int32_t ok =
        renderer != nullptr ? kvGenPreset(renderer, handles[i], &r) : genPreset(handles[i], &r);
    return ok == 1 ? hashOf(r) : "";
  }

  std::vector<PresetHandle*> handles;
};

struct RendererDeleter {
  void operator()(KvRenderer* r) const { kvDeleteRenderer(r); }
};
using Renderer = std::unique_ptr<KvRenderer, RendererDeleter>;

// Renders that carry state over: chorus, glides, the random modulator.
const int kChain[] = {4, 2, 4, 5, 0, 5, 3, 4, 1, 2};

std::vector<std::string> chainOn(KvRenderer* renderer, CaseHandles& handles) {
  std::vector<std::string> hashes;
  for (int i : kChain) {
    hashes.push_back(handles.render(renderer, i));
  }
  return hashes;
}

TEST(Renderers, ANewRendererRendersAsAFreshProcess) {
  CaseHandles handles("fresh");
  const Renderer used(kvCreateRenderer());
  ASSERT_NE(used, nullptr);
  for (int i = 0; i < kCases; ++i) {
    ASSERT_FALSE(handles.render(nullptr, i).empty());
    ASSERT_FALSE(handles.render(used.get(), i).empty());
  }
  for (int i = 0; i < kCases; ++i) {
    const Renderer fresh(kvCreateRenderer());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(handles.render(fresh.get(), i), kGoldenCases[i].sha256) << kGoldenCases[i].name;
  }
}

// Each thread renders every case on a new renderer of its own, then a chain
// in its own order on one renderer; the chain must equal that order rendered
// on one renderer with no other thread running.
TEST(Renderers, EightThreadsWithRenderersOfTheirOwn) {
  constexpr int kThreads = 8;
  std::vector<std::vector<int>> orders;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> order;
    for (int k = 0; k < 2 * kCases; ++k) {
      order.push_back((t % 2 == 0 ? k * (t + 1) : 2 * kCases - k + t) % kCases);
    }
    orders.push_back(order);
  }
  std::vector<std::vector<std::string>> expected(kThreads);
  {
    CaseHandles handles("reference");
    for (int t = 0; t < kThreads; ++t) {
      const Renderer renderer(kvCreateRenderer());
      for (int i : orders[t]) {
        expected[t].push_back(handles.render(renderer.get(), i));
      }
    }
  }
  std::vector<CaseHandles*> threadHandles;
  for (int t = 0; t < kThreads; ++t) {
    threadHandles.push_back(new CaseHandles("thread" + std::to_string(t)));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CaseHandles& handles = *threadHandles[t];
      for (int k = 0; k < kCases; ++k) {
        const int i = orders[t][k];
        const Renderer fresh(kvCreateRenderer());
        if (handles.render(fresh.get(), i) != kGoldenCases[i].sha256) {
          ++wrong;
        }
      }
      const Renderer renderer(kvCreateRenderer());
      for (size_t k = 0; k < orders[t].size(); ++k) {
        if (handles.render(renderer.get(), orders[t][k]) != expected[t][k]) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (CaseHandles* h : threadHandles) {
    delete h;
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Renderers, AChainOnOneRendererIsTheChainOfTheExportsInAFreshProcess) {
  std::FILE* pipe = popen(("\"" + selfPath + "\" --export-chain").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> exported;
  char line[128];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    exported.emplace_back(line, strnlen(line, sizeof line) - 1);
  }
  ASSERT_EQ(pclose(pipe), 0);

  CaseHandles handles("chain");
  const Renderer renderer(kvCreateRenderer());
  const std::vector<std::string> chain = chainOn(renderer.get(), handles);
  EXPECT_EQ(chain, exported);
  EXPECT_NE(chain[2], kGoldenCases[4].sha256) << "the chain should carry state over";
}

// What a progress callback's calls on a busy renderer or handle give.
struct Busy {
  KvRenderer* renderer;
  KvRenderer* idle;
  PresetHandle* rendered;
  PresetHandle* other;
  std::string path;  // a preset file
  std::vector<int32_t> results;
};

int32_t KV2WAV_CALL renderAgain(void* userData, int32_t, int32_t) {
  auto* busy = static_cast<Busy*>(userData);
  if (busy->results.empty()) {
    RenderRequest r = requestOf(kGoldenCases[0]);
    busy->results.push_back(kvGenPreset(busy->renderer, busy->other, &r));
    busy->results.push_back(kvGenPreset(busy->idle, busy->rendered, &r));
    busy->results.push_back(genPreset(busy->rendered, &r));
    busy->results.push_back(loadPreset(busy->rendered, busy->path.c_str()));
    deletePreset(busy->rendered);
  }
  return 0;
}

TEST(Renderers, RequestsAndFailuresAsGenPreset) {
  CaseHandles handles("requests");
  const Renderer renderer(kvCreateRenderer());
  RenderRequest r = requestOf(kGoldenCases[0]);
  r.samples = reinterpret_cast<const uint32_t*>(&r);
  r.sampleCount = 7;
  EXPECT_EQ(kvGenPreset(nullptr, handles.handles[0], &r), 0);
  EXPECT_EQ(r.samples, nullptr);
  EXPECT_EQ(r.sampleCount, 0);
  EXPECT_EQ(kvGenPreset(renderer.get(), nullptr, &r), 0);
  EXPECT_EQ(kvGenPreset(renderer.get(), handles.handles[0], nullptr), 0);

  // A tempo without a tick length fails as genPreset's render does.
  for (const bool own : {false, true}) {
    RenderRequest bad = requestOf(kGoldenCases[0]);
    bad.tempo = 0;
    EXPECT_EQ(own ? kvGenPreset(renderer.get(), handles.handles[0], &bad)
                  : genPreset(handles.handles[0], &bad),
              0);
    EXPECT_EQ(bad.samples, nullptr);
    EXPECT_EQ(getLastLoadError(reinterpret_cast<uintptr_t>(handles.handles[0])),
              static_cast<uint32_t>(KV2WAV_RENDER_FAILED));
  }

  // The buffer belongs to the handle, and testPreset dumps it.
  RenderRequest ok = requestOf(kGoldenCases[0]);
  ASSERT_EQ(kvGenPreset(renderer.get(), handles.handles[0], &ok), 1);
  ASSERT_EQ(testPreset(handles.handles[0]), 1);
  std::ifstream dump("DULL.PCM", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(dump)),
                                std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 2u * static_cast<size_t>(ok.sampleCount));
  EXPECT_EQ(std::memcmp(bytes.data(), ok.samples, bytes.size()), 0);
  std::remove("DULL.PCM");

  // While a render runs, its renderer renders nothing else and its handle is
  // neither rendered, loaded nor deleted, whichever renderer asks.
  const Renderer idle(kvCreateRenderer());
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kv2wav_busy_" + std::to_string(getpid())))
          .string();
  ASSERT_EQ(kGoldenCases[1].build().saveToFile(path.c_str(), 2, 15), 1);
  for (const bool own : {true, false}) {
    Busy busy{renderer.get(), idle.get(), handles.handles[0], handles.handles[1], path, {}};
    RenderRequest outer = requestOf(kGoldenCases[0]);
    outer.progress = renderAgain;
    outer.userData = &busy;
    ASSERT_EQ(own ? kvGenPreset(renderer.get(), handles.handles[0], &outer)
                  : genPreset(handles.handles[0], &outer),
              1);
    EXPECT_EQ(busy.results, (std::vector<int32_t>{own ? 0 : 1, 0, 0, 0})) << own;
    EXPECT_EQ(hashOf(outer), kGoldenCases[0].sha256) << own;
  }
  std::remove(path.c_str());
  const Renderer fresh(kvCreateRenderer());
  EXPECT_EQ(handles.render(fresh.get(), 0), kGoldenCases[0].sha256);
}

constexpr int kAllEffects = 4;
constexpr int kPlainSequence = 1;

// The render workers running, by the name they give their threads.
long voiceWorkers() {
  long count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    count += std::getline(comm, name) && name == "kv2wav-voice" ? 1 : 0;
  }
  return count;
}

TEST(RendererThreads, EveryCaseOnOneToEightThreadsIsItsGoldenRender) {
  CaseHandles handles("threads");
  for (const int32_t threads : {1, 2, 3, 8}) {
    for (int i = 0; i < kCases; ++i) {
      const Renderer renderer(kvCreateRenderer());
      ASSERT_EQ(kvSetRendererThreads(renderer.get(), threads), 1);
      EXPECT_EQ(handles.render(renderer.get(), i), kGoldenCases[i].sha256)
          << kGoldenCases[i].name << " on " << threads << " threads";
    }
  }
}

TEST(RendererThreads, AChainWithTheCountChangingBetweenRendersIsTheChainOnOneThread) {
  CaseHandles handles("threadchain");
  const Renderer single(kvCreateRenderer());
  const std::vector<std::string> expected = chainOn(single.get(), handles);
  const Renderer renderer(kvCreateRenderer());
  const int32_t counts[] = {2, 1, 3, 8, 2};
  std::vector<std::string> chain;
  for (size_t k = 0; k < std::size(kChain); ++k) {
    ASSERT_EQ(kvSetRendererThreads(renderer.get(), counts[k % std::size(counts)]), 1);
    chain.push_back(handles.render(renderer.get(), kChain[k]));
  }
  EXPECT_EQ(chain, expected);
}

// What the progress callback of a render sees.
struct Progress {
  KvRenderer* renderer;
  PresetHandle* other;
  std::thread::id caller;
  std::vector<std::pair<int32_t, int32_t>> calls;
  bool onCaller = true;
  long mostWorkers = 0;
  int32_t reentered = -1;
  std::string hash{};  // of the render
};

int32_t KV2WAV_CALL recordProgress(void* userData, int32_t done, int32_t total) {
  auto* p = static_cast<Progress*>(userData);
  p->calls.emplace_back(done, total);
  p->onCaller = p->onCaller && std::this_thread::get_id() == p->caller;
  p->mostWorkers = std::max(p->mostWorkers, voiceWorkers());
  if (p->calls.size() == 1) {
    RenderRequest r = requestOf(kGoldenCases[0]);
    p->reentered = kvGenPreset(p->renderer, p->other, &r);
  }
  return 0;
}

// The progress of case i on the renderer (genPreset when it is null), and
// the most workers that ran during the render.
Progress progressOf(KvRenderer* renderer, CaseHandles& handles, int i) {
  Progress p{renderer, handles.handles[0], std::this_thread::get_id(), {}};
  RenderRequest r = requestOf(kGoldenCases[i]);
  r.progress = recordProgress;
  r.userData = &p;
  const int32_t ok = renderer != nullptr ? kvGenPreset(renderer, handles.handles[i], &r)
                                         : genPreset(handles.handles[i], &r);
  EXPECT_EQ(ok, 1);
  p.hash = hashOf(r);
  EXPECT_EQ(voiceWorkers(), 0) << "a worker outlives its render";
  return p;
}

TEST(RendererThreads, ProgressOnTheCallersThreadAsOnOneThread) {
  CaseHandles handles("threadprogress");
  const Renderer single(kvCreateRenderer());
  const Progress expected = progressOf(single.get(), handles, kAllEffects);
  ASSERT_GT(expected.calls.size(), 10u);
  EXPECT_EQ(expected.hash, kGoldenCases[kAllEffects].sha256);
  EXPECT_EQ(expected.mostWorkers, 0);
  for (const int32_t threads : {2, 8}) {
    const Renderer renderer(kvCreateRenderer());
    ASSERT_EQ(kvSetRendererThreads(renderer.get(), threads), 1);
    const Progress p = progressOf(renderer.get(), handles, kAllEffects);
    EXPECT_EQ(p.calls, expected.calls);
    EXPECT_TRUE(p.onCaller);
    EXPECT_EQ(p.mostWorkers, 1) << "the voice on one worker";
    EXPECT_EQ(p.reentered, 0) << "the renderer is busy";
    EXPECT_EQ(p.hash, expected.hash);
  }
}

// Where a worker starts: a count of 2 or more, effects on, a renderer's render.
TEST(RendererThreads, AWorkerOnlyForEffectsOnSeveralThreadsAndBadCountsLeaveTheSetting) {
  CaseHandles handles("threadcounts");
  const Renderer renderer(kvCreateRenderer());
  const auto workers = [&](int i) { return progressOf(renderer.get(), handles, i).mostWorkers; };
  EXPECT_EQ(kvSetRendererThreads(nullptr, 2), 0);
  EXPECT_EQ(workers(kAllEffects), 0);
  ASSERT_EQ(kvSetRendererThreads(renderer.get(), 2), 1);
  EXPECT_EQ(workers(kAllEffects), 1);
  EXPECT_EQ(workers(kPlainSequence), 0) << "effects bypassed";
  for (const int32_t bad : {0, -1, 9, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(kvSetRendererThreads(renderer.get(), bad), 0) << bad;
  }
  EXPECT_EQ(workers(kAllEffects), 1);
  ASSERT_EQ(kvSetRendererThreads(renderer.get(), 1), 1);
  EXPECT_EQ(kvSetRendererThreads(renderer.get(), 0), 0);
  EXPECT_EQ(workers(kAllEffects), 0);
  EXPECT_EQ(progressOf(nullptr, handles, kAllEffects).mostWorkers, 0) << "genPreset";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV2WAV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV2WAV_SANITIZED_BUILD 1
#endif
#endif

// Without the address space for a thread's stack the render runs on the
// calling thread, with the same frames.
TEST(RendererThreads, ARenderWhoseWorkerCannotStartRunsOnOneThread) {
#ifdef KV2WAV_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizers map address space of their own";
#else
  CaseHandles handles("nothread");
  const Renderer renderer(kvCreateRenderer());
  ASSERT_EQ(kvSetRendererThreads(renderer.get(), 2), 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
      _exit(2);
    }
    // Room for the render's buffer, not for a stack of 8 MB.
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{bytes + (3 << 20), bytes + (3 << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      _exit(2);
    }
    const Progress p = progressOf(renderer.get(), handles, kAllEffects);
    const std::string line = p.hash + " " + std::to_string(p.mostWorkers);
    _exit(write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 2);
  }
  close(fds[1]);
  char line[128] = {};
  const ssize_t n = read(fds[0], line, sizeof line - 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(line, n > 0 ? static_cast<size_t>(n) : 0),
            std::string(kGoldenCases[kAllEffects].sha256) + " 0");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
  selfPath = error ? std::string(argv[0]) : self.string();
  if (argc == 2 && std::strcmp(argv[1], "--export-chain") == 0) {
    CaseHandles handles("exports");
    for (const std::string& hash : chainOn(nullptr, handles)) {
      std::printf("%s\n", hash.c_str());
    }
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
