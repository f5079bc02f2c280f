// The batch benchmark: COUNT random presets (bench/preset_ranges.json, seed
// 1), each loaded from memory and rendered on a fresh renderer, by T threads
// for each T given. Prints for each T the audio seconds, the wall time, times
// real time in all and per core in use, and the speed-up over the first T;
// fails when a render differs from the same preset's render of the first T.
//   bench_batch [COUNT [T...]]   (default 1000 and 1 2 4 8 N, N the cores)
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

struct Batch {
  std::vector<std::vector<uint8_t>> images;
  std::vector<uint64_t> hashes;  // of each render
  std::atomic<size_t> next{0};
  std::atomic<int64_t> frames{0};
  std::atomic<int> failures{0};

  void renderAll() {
    for (size_t i = next++; i < images.size(); i = next++) {
      PresetHandle* handle = createPreset();
      KvRenderer* renderer = kvCreateRenderer();
      RenderRequest request{};
      request.key = -1;
      request.tempo = -1;
      request.sequenceBars = 1;
      if (handle == nullptr || renderer == nullptr ||
          kvLoadPresetFromMemory(handle, images[i].data(), images[i].size()) != 1 ||
          kvGenPreset(renderer, handle, &request) != 1) {
        ++failures;
      } else {
        hashes[i] = fnv1a(request.samples, request.sampleCount / 2);
        frames += request.sampleCount / 2;
      }
      kvDeleteRenderer(renderer);
      deletePreset(handle);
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
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  std::vector<unsigned> threads;
  for (int a = 2; a < argc; ++a) {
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
    const kv::bench::RandomPresets presets(kv::bench::RandomPresets::defaultRanges(), "mixed");
    for (size_t i = 0; i < count; ++i) {
      batch.images.push_back(
          kv::presetio::encodeImage(kv::presetio::jsonToImage(presets.draw(1, i))));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  std::printf("batch: %zu random presets, a fresh renderer each, %u cores\n", count, cores);
  std::printf("%-8s %12s %10s %14s %14s %10s\n", "threads", "audio s", "wall s", "x realtime",
              "per core", "speed-up");
  std::vector<uint64_t> first;
  double firstSeconds = 0;
  for (unsigned t : threads) {
    if (t == 0) {
      continue;
    }
    batch.hashes.assign(count, 0);
    batch.next = 0;
    batch.frames = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < t; ++k) {
      pool.emplace_back([&batch] { batch.renderAll(); });
    }
    for (std::thread& th : pool) {
      th.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (batch.failures != 0) {
      std::fprintf(stderr, "%s: %d renders failed\n", argv[0], batch.failures.load());
      return 1;
    }
    if (first.empty()) {
      first = batch.hashes;
      firstSeconds = seconds;
    } else if (batch.hashes != first) {
      std::fprintf(stderr, "%s: renders on %u threads differ from the first run\n", argv[0], t);
      return 1;
    }
    const double audio = static_cast<double>(batch.frames) / 44100.0;
    std::printf("%-8u %12.1f %10.2f %14.0f %14.0f %10.2f\n", t, audio, seconds, audio / seconds,
                audio / seconds / std::min(t, cores), firstSeconds / seconds);
    std::fflush(stdout);
  }
  return 0;
}
