// The batch benchmark: COUNT random presets (bench/preset_ranges.json, seed
// 1, the profile given or mixed), by T threads for each T given. Each preset
// is loaded from memory and rendered on a fresh renderer: by the benchmark's
// own loop on T threads (--loop, the default), or all in one kvGenPresetBatch
// call on T threads (--batch); --both runs the two for each T. Prints for each
// run the audio seconds, the wall time, times real time in all and per core
// in use, and the speed-up over the first T of that way; fails when a render
// differs from the same preset's render of the first run.
//   bench_batch [--profile NAME] [--loop|--batch|--both] [COUNT [T...]]
//   (default mixed, --loop, 1000 and 1 2 4 8 N, N the cores)
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kv2wav.h"
#include "presetio/preset_image.h"
#include "presetio/preset_json.h"
#include "random_presets.h"

namespace {

uint64_t fnv1a(const uint32_t* frames, int32_t count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int32_t i = 0; i < count; ++i) {
    h = (h ^ frames[i]) * 0x100000001b3ull;
  }
  return h;
}

RenderRequest plainRequest() {
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  return request;
}

struct Batch {
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint64_t> hashes;  // of each render
  std::atomic<size_t> next{0};
  std::atomic<int64_t> frames{0};
  std::atomic<int> failures{0};

  void reset() {
    hashes.assign(images.size(), 0);
    next = 0;
    frames = 0;
  }

  void take(size_t i, const RenderRequest& request) {
    hashes[i] = fnv1a(request.samples, request.sampleCount / 2);
    frames += request.sampleCount / 2;
  }

  // One thread of the benchmark's own loop.
  void renderAll() {
    for (size_t i = next++; i < images.size(); i = next++) {
      PresetHandle* handle = createPreset();
      KvRenderer* renderer = kvCreateRenderer();
      RenderRequest request = plainRequest();
      if (handle == nullptr || renderer == nullptr ||
          kvLoadPresetFromMemory(handle, images[i].data(), images[i].size()) != 1 ||
          kvGenPreset(renderer, handle, &request) != 1) {
        ++failures;
      } else {
        take(i, request);
      }
      kvDeleteRenderer(renderer);
      deletePreset(handle);
    }
  }

  void loop(unsigned threads) {
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
      pool.emplace_back([this] { renderAll(); });
    }
    for (std::thread& th : pool) {
      th.join();
    }
  }

  // Every preset loaded, then one batch call; every buffer is held until the end.
  void batch(unsigned threads) {
    std::vector<PresetHandle*> handles(images.size(), nullptr);
    std::vector<RenderRequest> requests(images.size(), plainRequest());
    std::vector<RenderRequest*> requestOf(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      handles[i] = createPreset();
      requestOf[i] = &requests[i];
      if (handles[i] == nullptr ||
          kvLoadPresetFromMemory(handles[i], images[i].data(), images[i].size()) != 1) {
        ++failures;
      }
    }
    if (failures == 0 &&
        kvGenPresetBatch(handles.data(), requestOf.data(), static_cast<int32_t>(images.size()),
                         static_cast<int32_t>(threads)) != 1) {
      ++failures;
    }
    // The hashes and releases on the threads too, as the loop has them.
    next = 0;
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < threads; ++k) {
      pool.emplace_back([&] {
        for (size_t i = next++; i < images.size(); i = next++) {
          if (requests[i].samples == nullptr) {
            ++failures;
          } else {
            take(i, requests[i]);
          }
          deletePreset(handles[i]);
        }
      });
    }
    for (std::thread& th : pool) {
      th.join();
    }
  }
};

// The cores this process may run on (taskset narrows them), as nproc counts.
unsigned coresInUse() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile = "mixed";
  std::vector<std::string> ways = {"loop"};
  int a = 1;
  for (; a < argc && std::strncmp(argv[a], "--", 2) == 0; ++a) {
    const std::string option = argv[a];
    if (option == "--profile" && a + 1 < argc) {
      profile = argv[++a];
    } else if (option == "--loop" || option == "--batch") {
      ways = {option.substr(2)};
    } else if (option == "--both") {
      ways = {"loop", "batch"};
    } else {
      std::fprintf(stderr,
                   "usage: %s [--profile NAME] [--loop|--batch|--both] [COUNT [THREADS...]]\n",
                   argv[0]);
      return 2;
    }
  }
  const size_t count = a < argc ? std::strtoul(argv[a++], nullptr, 10) : 1000;
  std::vector<unsigned> threads;
  for (; a < argc; ++a) {
    threads.push_back(static_cast<unsigned>(std::strtoul(argv[a], nullptr, 10)));
  }
  const unsigned cores = coresInUse();
  if (threads.empty()) {
    threads = {1, 2, 4, 8, cores};
    std::sort(threads.begin(), threads.end());
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
  }
  Batch batch;
  try {
    const kv::bench::RandomPresets presets(kv::bench::RandomPresets::defaultRanges(), profile);
    for (size_t i = 0; i < count; ++i) {
      batch.images.push_back(
          kv::presetio::encodeImage(kv::presetio::jsonToImage(presets.draw(1, i))));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  std::printf("batch: %zu random presets (%s), a fresh renderer each, %u cores\n", count,
              profile.c_str(), cores);
  std::printf("%-8s %-6s %12s %10s %14s %14s %10s\n", "threads", "way", "audio s", "wall s",
              "x realtime", "per core", "speed-up");
  std::vector<uint64_t> first;
  std::map<std::string, double> firstSeconds;
  for (unsigned t : threads) {
    if (t == 0) {
      continue;
    }
    for (const std::string& way : ways) {
      batch.reset();
      const auto start = std::chrono::steady_clock::now();
      if (way == "loop") {
        batch.loop(t);
      } else {
        batch.batch(t);
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (batch.failures != 0) {
        std::fprintf(stderr, "%s: %d renders failed\n", argv[0], batch.failures.load());
        return 1;
      }
      if (first.empty()) {
        first = batch.hashes;
      } else if (batch.hashes != first) {
        std::fprintf(stderr, "%s: renders on %u threads (%s) differ from the first run\n", argv[0],
                     t, way.c_str());
        return 1;
      }
      firstSeconds.emplace(way, seconds);
      const double audio = static_cast<double>(batch.frames) / 44100.0;
      std::printf("%-8u %-6s %12.1f %10.2f %14.0f %14.0f %10.2f\n", t, way.c_str(), audio, seconds,
                  audio / seconds, audio / seconds / std::min(t, cores),
                  firstSeconds[way] / seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}
