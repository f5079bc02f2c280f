// kvGenPresetBatch: many presets, each on a fresh renderer. Items whose effects
// take the same loops are grouped; a group's renders step together, block by
// block, so that their effects units run side by side in vector lanes. Each
// item's voice and effects see exactly the calls a render alone makes, so its
// frames are its own render's.
#ifndef _WIN32

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "effects/effects_unit.h"
#include "engine/renderer.h"
#include "engine/synth_engine.h"
#include "kv2wav.h"
#include "platform/float_mode.h"
#include "preset/preset.h"

namespace {

using kv::PresetHandle;

constexpr int32_t kMaxBatchThreads = 256;
// Renders in flight on a thread: enough to fill the lanes (two groups of four), few enough
// that their voices and lines stay in the caches.
constexpr size_t kGroupSize = 8;

enum class Way : uint8_t {
  lanes,   // an own preset, its handle held by the batch
  alone,   // a legacy handle: kvGenPreset renders it
  refused  // its handle is being rendered elsewhere
};

struct Item {
  int64_t frames;  // planned; -1 when the render fails, which is quick
  uint32_t shape;  // of its effects unit
  int32_t index;
  Way way;
  // Its effects run: with them bypassed nothing runs in lanes, and a render
  // alone keeps its caches to itself.
  bool effects;
};

struct Group {
  size_t first, count;  // in the order of items
};

struct Batch {
  PresetHandle* const* presets;
  RenderRequest* const* requests;
  std::vector<Item> items;
  std::vector<Group> groups;
  std::atomic<size_t> next{0};
};

// What kvGenPreset on a new renderer gives, for an item the batch does not step.
void renderAlone(PresetHandle* handle, RenderRequest& request) {
  KvRenderer* renderer = kvCreateRenderer();
  if (renderer == nullptr) {
    kv::clearRenderOutputs(request);
    return;
  }
  kvGenPreset(renderer, handle, &request);
  kvDeleteRenderer(renderer);
}

// A thread's place for one render of a group. Its renderer is kept from
// render to render and renewed before each: a new one each time would cost
// more than the lines' writes, the system's pages of 3 MB.
struct Running {
  std::unique_ptr<kv::Renderer> renderer;
  bool used = false;  // has rendered since it was made or renewed
  kv::RenderJob job;
  PresetHandle* handle = nullptr;
  uint32_t shape = 0;  // of its effects unit, set once its render has begun
  int32_t frames = 0;  // of the block in hand

  // A renderer as new, or false (the item then fails as kvCreateRenderer's NULL fails it).
  bool fresh() {
    if (renderer == nullptr) {
      renderer.reset(new (std::nothrow) kv::Renderer);
      if (renderer != nullptr && !renderer->ready()) {
        renderer.reset();
      }
    } else if (used) {
      renderer->renew();
    }
    used = false;
    return renderer != nullptr;
  }
};

// The effects of the blocks in hand, running in order of shape: whole blocks of one
// shape together, the rest alone.
void mixBlocks(const std::vector<Running*>& running) {
  kv::EffectsUnit* units[kGroupSize];
  const int16_t* in[kGroupSize];
  double levels[kGroupSize];
  uint32_t* out[kGroupSize];
  int32_t count = 0;
  uint32_t shape = 0;
  const auto flush = [&] {
    if (count > 0) {
      kv::EffectsUnit::processBlocks(units, in, levels, out, count, kv::kPullFrames);
    }
    count = 0;
  };
  for (Running* r : running) {
    kv::SynthEngine& engine = r->renderer->engine;
    if (r->frames == 0) {
      continue;
    }
    if (r->frames < kv::kPullFrames) {
      r->renderer->effects.processBlock(engine.output(), r->frames, engine.stepLevel(),
                                        r->job.out());
      continue;
    }
    if (count > 0 && r->shape != shape) {
      flush();
    }
    shape = r->shape;
    units[count] = &r->renderer->effects;
    in[count] = engine.output();
    levels[count] = engine.stepLevel();
    out[count] = r->job.out();
    ++count;
  }
  flush();
}

// slots and running hold kGroupSize each, so that a group allocates only its renderers.
void renderGroup(Batch& batch, const Group& group, Running* slots, std::vector<Running*>& running) {
  running.clear();
  const kv::FloatModeGuard mode;
  for (size_t k = 0; k < group.count; ++k) {
    const Item& item = batch.items[group.first + k];
    PresetHandle* handle = batch.presets[item.index];
    RenderRequest& request = *batch.requests[item.index];
    if (item.way == Way::alone) {
      renderAlone(handle, request);
      continue;
    }
    if (item.way == Way::refused) {
      kv::clearRenderOutputs(request);
      continue;
    }
    Running& r = slots[k];
    r.handle = handle;
    if (!r.fresh()) {
      kv::clearRenderOutputs(request);
      handle->rendering.store(false, std::memory_order_release);
      continue;
    }
    request.flags &= ~KV2WAV_FLAG_LEGACY;
    r.used = true;
    if (r.job.begin(*r.renderer, *handle, request) == 0) {
      handle->rendering.store(false, std::memory_order_release);
      continue;
    }
    r.shape = r.renderer->effects.laneShape();
    running.push_back(&r);
  }
  // Finished renders leave in place, so the order holds to the end.
  std::stable_sort(running.begin(), running.end(),
                   [](const Running* a, const Running* b) { return a->shape < b->shape; });
  while (!running.empty()) {
    for (Running* r : running) {
      r->frames = r->job.stream().pullVoice(kv::kPullFrames);
    }
    mixBlocks(running);
    const auto finished = [](Running* r) {
      if (r->job.took(r->frames)) {
        return false;
      }
      r->job.finish();
      r->handle->rendering.store(false, std::memory_order_release);
      return true;
    };
    running.erase(std::remove_if(running.begin(), running.end(), finished), running.end());
  }
}

// Without room to step a group, its items render one by one.
void renderEachAlone(Batch& batch, const Group& group) {
  for (size_t k = 0; k < group.count; ++k) {
    const Item& item = batch.items[group.first + k];
    PresetHandle* handle = batch.presets[item.index];
    if (item.way == Way::refused) {
      kv::clearRenderOutputs(*batch.requests[item.index]);
      continue;
    }
    if (item.way == Way::lanes) {
      handle->rendering.store(false, std::memory_order_release);
    }
    renderAlone(handle, *batch.requests[item.index]);
  }
}

void work(Batch& batch) {
  std::unique_ptr<Running[]> slots(new (std::nothrow) Running[kGroupSize]);
  std::vector<Running*> running;
  try {
    running.reserve(kGroupSize);
  } catch (const std::bad_alloc&) {
    slots.reset();
  }
  for (size_t g = batch.next.fetch_add(1); g < batch.groups.size(); g = batch.next.fetch_add(1)) {
    if (slots == nullptr) {
      renderEachAlone(batch, batch.groups[g]);
    } else {
      renderGroup(batch, batch.groups[g], slots.get(), running);
    }
  }
}

// The shape of the effects unit that a render of the item configures.
void planEffects(Item& item, kv::EffectsUnit& scratch, const PresetHandle& handle,
                 const RenderRequest& request) {
  kv::Preset preset = *handle.preset;
  kv::applyRequest(preset, *handle.preset, request);
  scratch.configure(preset.effects, kv::samplesPerTickAt(preset.tempo));
  scratch.setOutputStage(preset.outputGain, preset.smoothing);
  item.shape = scratch.laneShape();
  item.effects = !scratch.bypassed();
}

// Items of one shape, longest first, in groups of up to size; the groups with
// the longest renders first, so that the threads end together.
void formGroups(Batch& batch, size_t size) {
  std::vector<Item>& items = batch.items;
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.way != b.way) {
      return a.way < b.way;
    }
    if (a.shape != b.shape) {
      return a.shape < b.shape;
    }
    return a.frames > b.frames;
  });
  for (size_t at = 0; at < items.size();) {
    size_t end = at + 1;
    const size_t most = items[at].effects ? size : 1;
    while (end < items.size() && end - at < most && items[end].way == items[at].way &&
           items[end].shape == items[at].shape) {
      ++end;
    }
    batch.groups.push_back({at, end - at});
    at = end;
  }
  std::stable_sort(batch.groups.begin(), batch.groups.end(),
                   [&items](const Group& a, const Group& b) {
                     return items[a.first].frames > items[b.first].frames;
                   });
}

// Plans each item and takes hold of its handle, as a render alone does for its time.
void planItems(Batch& batch, int32_t count) {
  batch.items.reserve(static_cast<size_t>(count));
  auto scratch = std::make_unique<kv::EffectsUnit>();
  const kv::FloatModeGuard mode;
  for (int32_t i = 0; i < count; ++i) {
    PresetHandle* handle = batch.presets[i];
    const RenderRequest& request = *batch.requests[i];
    Item item{-1, 0, i, Way::lanes, false};
    kvPlanPreset(handle, &request, &item.frames, nullptr);
    if (handle->legacyHandle != 0) {
      item.way = Way::alone;
    } else if (handle->rendering.exchange(true, std::memory_order_acquire)) {
      item.way = Way::refused;
    }
    batch.items.push_back(item);  // reserved: from here its handle is released on failure
    if (item.way == Way::lanes && item.frames >= 0 && handle->loadResult != 0 &&
        handle->preset != nullptr && scratch->allocated()) {
      planEffects(batch.items.back(), *scratch, *handle, request);
    }
  }
}

}  // namespace

extern "C" int32_t kvGenPresetBatch(PresetHandle* const* presets, RenderRequest* const* requests,
                                    int32_t count, int32_t threads) {
  if (count < 0 || threads < 0 || threads > kMaxBatchThreads ||
      (count > 0 && (presets == nullptr || requests == nullptr))) {
    return 0;
  }
  Batch batch;
  batch.presets = presets;
  batch.requests = requests;
  int32_t workers =
      threads == 0 ? static_cast<int32_t>(std::thread::hardware_concurrency()) : threads;
  workers = std::clamp(workers, 1, std::max(count, 1));
  try {
    std::vector<const PresetHandle*> handles(presets, presets + count);
    std::sort(handles.begin(), handles.end());
    // One handle holds one buffer: a second render of it would release the first's.
    if (std::adjacent_find(handles.begin(), handles.end()) != handles.end() ||
        (count > 0 && handles.front() == nullptr) ||
        std::find(requests, requests + count, nullptr) != requests + count) {
      return 0;
    }
    planItems(batch, count);
    // Groups small enough that every thread gets some.
    const size_t share = static_cast<size_t>(count) / static_cast<size_t>(workers);
    formGroups(batch, std::clamp<size_t>(share, 1, kGroupSize));
  } catch (const std::bad_alloc&) {
    for (const Item& item : batch.items) {
      if (item.way == Way::lanes) {
        presets[item.index]->rendering.store(false, std::memory_order_release);
      }
    }
    return 0;
  }
  std::vector<std::thread> started;
  for (int32_t t = 1; t < workers; ++t) {
    try {
      started.emplace_back(work, std::ref(batch));
    } catch (...) {
      break;  // the threads that started, and this one, take the rest
    }
  }
  work(batch);
  for (std::thread& t : started) {
    t.join();
  }
  return 1;
}

#endif
