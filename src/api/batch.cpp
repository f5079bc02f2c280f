// kvGenPresetBatch: many presets, each on a fresh renderer, on threads that
// take the longest renders first.
#ifndef _WIN32

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "api/render_driver.h"
#include "kv2wav.h"

namespace {

constexpr int32_t kMaxBatchThreads = 256;

struct Item {
  int64_t frames;  // planned; -1 when the render fails, which is quick
  int32_t index;
};

void renderItems(PresetHandle* const* presets, RenderRequest* const* requests,
                 const std::vector<Item>& order, std::atomic<size_t>& next) {
  for (size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1)) {
    const int32_t i = order[k].index;
    // A fresh renderer per item: its render is the one a new process gives.
    KvRenderer* renderer = kvCreateRenderer();
    if (renderer == nullptr) {
      kv::clearRenderOutputs(*requests[i]);
      continue;
    }
    kvGenPreset(renderer, presets[i], requests[i]);
    kvDeleteRenderer(renderer);
  }
}

}  // namespace

extern "C" int32_t kvGenPresetBatch(PresetHandle* const* presets, RenderRequest* const* requests,
                                    int32_t count, int32_t threads) {
  if (count < 0 || threads < 0 || threads > kMaxBatchThreads ||
      (count > 0 && (presets == nullptr || requests == nullptr))) {
    return 0;
  }
  std::vector<Item> order;
  try {
    order.reserve(static_cast<size_t>(count));
    std::vector<const PresetHandle*> handles(presets, presets + count);
    std::sort(handles.begin(), handles.end());
    // One handle holds one buffer: a second render of it would release the first's.
    if (std::adjacent_find(handles.begin(), handles.end()) != handles.end() ||
        (count > 0 && handles.front() == nullptr)) {
      return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      if (requests[i] == nullptr) {
        return 0;
      }
      int64_t frames = -1;
      kvPlanPreset(presets[i], requests[i], &frames, nullptr);
      order.push_back({frames, i});
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Item& a, const Item& b) { return a.frames > b.frames; });
  int32_t workers =
      threads == 0 ? static_cast<int32_t>(std::thread::hardware_concurrency()) : threads;
  workers = std::clamp(workers, 1, std::max(count, 1));
  std::atomic<size_t> next{0};
  std::vector<std::thread> started;
  for (int32_t t = 1; t < workers; ++t) {
    try {
      started.emplace_back(renderItems, presets, requests, std::cref(order), std::ref(next));
    } catch (...) {
      break;  // the threads that started, and this one, take the rest
    }
  }
  renderItems(presets, requests, order, next);
  for (std::thread& t : started) {
    t.join();
  }
  return 1;
}

#endif
