// The library's exports: the six preset operations, with their hand-over of
// older files to kv2wav16, and the trivial class, function and variable; and
// the native library's renderers.
#include <atomic>
#include <new>

#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "engine/globals.h"
#include "engine/renderer.h"
#include "engine/synth_engine.h"
#include "kv2wav.h"
#include "kv2wav16.h"
#include "platform/dump_file.h"
#include "platform/float_mode.h"
#include "platform/recursive_lock.h"
#include "platform/temp_file.h"
#if defined(KV2WAV_NATIVE_API)
#include "api/live_parameters.h"
#include "api/live_render.h"
#endif
#include "preset/preset.h"

using kv::PresetHandle;

namespace {

// The exports share the default engine and the legacy library's one state,
// so they run one at a time. Recursive: a progress callback may call back in.
kv::RecursiveLock& exportLock() {
  static kv::RecursiveLock lock;
  return lock;
}

class ExportScope {
 public:
  ExportScope() { exportLock().lock(); }
  ~ExportScope() { exportLock().unlock(); }
  ExportScope(const ExportScope&) = delete;
  ExportScope& operator=(const ExportScope&) = delete;
};

// The handle whose default render is running, guarded by the export lock: a
// progress callback cannot start another render on the default renderer.
const PresetHandle* renderingHandle = nullptr;

// A legacy handle's render, with the export lock held.
int32_t renderLegacy(PresetHandle& handle, RenderRequest& request) {
  request.flags |= KV2WAV_FLAG_LEGACY;
  request.sequenceBars = -1;
  const int32_t result =
      genPreset16(handle.legacyHandle, &request.samples, &request.sampleCount, request.key);
  if (request.key == -1 && handle.preset != nullptr) {
    request.key = handle.preset->key;
  }
  if (result == 0) {
    kv::clearRenderOutputs(request);
  }
  return result;
}

// A handle keeps only its newest legacy handle; the one it replaces would
// otherwise leak.
void releaseLegacy(PresetHandle& handle) {
  if (handle.legacyHandle != 0) {
    deletePreset16(handle.legacyHandle);
    handle.legacyHandle = 0;
  }
}

// Loads into the handle: read fills a fresh record and gives the reader's
// result; for a file of the older version loadLegacy hands it to kv2wav16.
template <typename Read, typename LoadLegacy>
int32_t loadHandle(PresetHandle* handle, Read read, LoadLegacy loadLegacy) {
  if (handle == nullptr || handle->rendering.load()) {
    return 0;
  }
  delete handle->preset;
  handle->loadResult = 0;
  handle->preset = new (std::nothrow) kv::Preset;
  if (handle->preset == nullptr) {
    releaseLegacy(*handle);
    handle->loadError = KV2WAV_RENDER_FAILED;
    return 0;
  }
  handle->loadResult = read(*handle->preset);
  handle->loadError = kv::lastLoadError;
  releaseLegacy(*handle);
  if (handle->loadResult != kv::kLoadLegacy) {
    return handle->loadResult;
  }
  handle->legacyHandle = createPreset16();
  if (handle->legacyHandle == 0) {
    // Without the legacy library's handle the file cannot be used at all.
    handle->loadResult = 0;
    handle->loadError = KV2WAV_RENDER_FAILED;
    return 0;
  }
  return loadLegacy(handle->legacyHandle);
}

}  // namespace

extern "C" {

PresetHandle* KV2WAV_CALL createPreset(void) {
  return new (std::nothrow) PresetHandle;
}

int32_t KV2WAV_CALL loadPreset(PresetHandle* handle, const char* path) {
  const ExportScope scope;
  const kv::FloatModeGuard mode;
  return loadHandle(
      handle, [&](kv::Preset& preset) { return preset.loadFromFile(path); },
      [&](uintptr_t legacy) { return loadPreset16(legacy, path); });
}

int32_t KV2WAV_CALL genPreset(PresetHandle* handle, RenderRequest* request) {
  const ExportScope scope;
  const kv::FloatModeGuard mode;
  if (request == nullptr || renderingHandle != nullptr) {
    return 0;
  }
  if (handle == nullptr) {
    kv::clearRenderOutputs(*request);
    return 0;
  }
  if (handle->legacyHandle != 0) {
    return renderLegacy(*handle, *request);
  }
  if (handle->rendering.exchange(true, std::memory_order_acquire)) {
    kv::clearRenderOutputs(*request);
    return 0;
  }
  request->flags &= ~KV2WAV_FLAG_LEGACY;
  renderingHandle = handle;
  const int32_t result = kv::runRenderDriver(kv::defaultRenderer, *handle, *request);
  renderingHandle = nullptr;
  handle->rendering.store(false, std::memory_order_release);
  return result;
}

int32_t KV2WAV_CALL testPreset(PresetHandle* handle) {
  const ExportScope scope;
  if (handle == nullptr) {
    return 0;
  }
  if (handle->legacyHandle != 0) {
    return testPreset16(handle->legacyHandle);
  }
  if (handle->preset == nullptr || handle->loadResult == 0 || handle->samples == nullptr ||
      handle->frameCount < 0) {
    return 0;
  }
  return kv::writeDumpFile(handle->samples,
                           sizeof(uint32_t) * static_cast<size_t>(handle->frameCount));
}

uint32_t KV2WAV_CALL getLastLoadError(uintptr_t handle) {
  const ExportScope scope;
  const auto* h = reinterpret_cast<const PresetHandle*>(handle);
  if (h == nullptr) {
    return 0;
  }
  if (h->legacyHandle != 0) {
    return getLastLoadError16(h->legacyHandle);
  }
  return static_cast<uint32_t>(h->loadError);
}

void KV2WAV_CALL deletePreset(PresetHandle* handle) {
  const ExportScope scope;
  if (handle == nullptr || handle->rendering.load()) {
    return;
  }
  releaseLegacy(*handle);
  delete handle;
}

#if defined(KV2WAV_NATIVE_API)
int32_t kvLoadPresetFromMemory(PresetHandle* handle, const void* bytes, size_t size) {
  const ExportScope scope;
  const kv::FloatModeGuard mode;
  return loadHandle(
      handle, [&](kv::Preset& preset) { return preset.loadFromBytes(bytes, size); },
      [&](uintptr_t legacy) {
        const kv::PrivateTempFile file(bytes, size);
        if (file.path().empty()) {
          releaseLegacy(*handle);
          handle->loadResult = 0;
          handle->loadError = KV2WAV_LOAD_CANNOT_OPEN;
          return 0;
        }
        return loadPreset16(legacy, file.path().c_str());
      });
}

int32_t kvPlanPreset(PresetHandle* handle, const RenderRequest* request, int64_t* frames,
                     int32_t* reason) {
  const ExportScope scope;
  const kv::FloatModeGuard mode;
  const auto answer = [&](int64_t count, int32_t why) {
    if (frames != nullptr) {
      *frames = count;
    }
    if (reason != nullptr) {
      *reason = why;
    }
    return why == KV_PLAN_OK ? 1 : 0;
  };
  if (handle == nullptr || request == nullptr) {
    return answer(0, KV_PLAN_NO_PRESET);
  }
  if (handle->legacyHandle != 0) {
    return answer(0, KV_PLAN_LEGACY);
  }
  if (handle->loadResult == 0 || handle->preset == nullptr) {
    return answer(0, KV_PLAN_NO_PRESET);
  }
  const kv::Preset& stored = *handle->preset;
  kv::Preset preset = stored;
  kv::applyRequest(preset, stored, *request);
  if (preset.tempo <= 0) {
    return answer(0, KV_PLAN_TEMPO);
  }
  const double perTick = kv::samplesPerTickAt(preset.tempo);
  const kv::RenderLength length =
      kv::renderLength(preset, perTick, kv::passLengthFor(preset, perTick));
  switch (length.fault) {
    case kv::RenderLength::Fault::none:
      return answer(length.frames, KV_PLAN_OK);
    case kv::RenderLength::Fault::negative:
      return answer(0, KV_PLAN_NEGATIVE_LENGTH);
    case kv::RenderLength::Fault::tooLong:
      break;
  }
  return answer(0, KV_PLAN_TOO_LONG);
}
#endif

}  // extern "C"

#if defined(KV2WAV_NATIVE_API)
constexpr int32_t kMaxRenderThreads = 8;

// A renderer of the native API; rendering is set while one of its renders
// runs, so that a second one (a progress callback's, another thread's) is
// refused instead of corrupting it.
struct KvRenderer {
  kv::Renderer renderer;
  kv::LiveRender live;
  std::atomic<bool> rendering{false};
  std::atomic<int32_t> threads{1};  // of each render, 1..kMaxRenderThreads
};

extern "C" {

KvRenderer* kvCreateRenderer(void) {
  auto* renderer = new (std::nothrow) KvRenderer;
  if (renderer != nullptr && !renderer->renderer.ready()) {
    delete renderer;
    return nullptr;
  }
  return renderer;
}

void kvDeleteRenderer(KvRenderer* renderer) {
  delete renderer;
}

int32_t kvGenPreset(KvRenderer* renderer, PresetHandle* handle, RenderRequest* request) {
  if (request == nullptr) {
    return 0;
  }
  if (renderer == nullptr || handle == nullptr) {
    kv::clearRenderOutputs(*request);
    return 0;
  }
  if (handle->legacyHandle != 0) {
    // kv2wav16 has one state for the process: its calls take the export lock.
    const ExportScope scope;
    const kv::FloatModeGuard mode;
    return renderLegacy(*handle, *request);
  }
  if (renderer->rendering.exchange(true, std::memory_order_acquire)) {
    kv::clearRenderOutputs(*request);
    return 0;
  }
  if (handle->rendering.exchange(true, std::memory_order_acquire)) {
    renderer->rendering.store(false, std::memory_order_release);
    kv::clearRenderOutputs(*request);
    return 0;
  }
  int32_t result;
  {
    const kv::FloatModeGuard mode;
    renderer->live.stop();
    request->flags &= ~KV2WAV_FLAG_LEGACY;
    result = kv::runRenderDriver(renderer->renderer, *handle, *request,
                                 renderer->threads.load(std::memory_order_relaxed));
  }
  handle->rendering.store(false, std::memory_order_release);
  renderer->rendering.store(false, std::memory_order_release);
  return result;
}

int32_t kvSetRendererThreads(KvRenderer* renderer, int32_t threads) {
  if (renderer == nullptr || threads < 1 || threads > kMaxRenderThreads) {
    return 0;
  }
  renderer->threads.store(threads, std::memory_order_relaxed);
  return 1;
}

}  // extern "C"

namespace {

// Runs f with the renderer held for one call (0 when another holds it) and
// the library's floating-point mode set.
template <typename F>
int32_t withRenderer(KvRenderer* renderer, F f) {
  if (renderer == nullptr || renderer->rendering.exchange(true, std::memory_order_acquire)) {
    return 0;
  }
  int32_t result;
  {
    const kv::FloatModeGuard mode;
    result = f(*renderer);
  }
  renderer->rendering.store(false, std::memory_order_release);
  return result;
}

}  // namespace

extern "C" {

int32_t kvLiveStart(KvRenderer* renderer, PresetHandle* handle, const RenderRequest* request) {
  if (renderer != nullptr && (handle == nullptr || request == nullptr)) {
    return withRenderer(renderer, [](KvRenderer& r) {
      r.live.fail(KV_PLAN_NO_PRESET);
      return 0;
    });
  }
  if (handle != nullptr && handle->legacyHandle == 0 &&
      handle->rendering.exchange(true, std::memory_order_acquire)) {
    return 0;
  }
  const int32_t result = withRenderer(
      renderer, [&](KvRenderer& r) { return r.live.start(r.renderer, *handle, *request); });
  if (handle != nullptr && handle->legacyHandle == 0) {
    handle->rendering.store(false, std::memory_order_release);
  }
  return result;
}

int32_t kvLiveReason(KvRenderer* renderer) {
  return renderer == nullptr ? KV_PLAN_NO_PRESET : renderer->live.reason();
}

int32_t kvLiveRender(KvRenderer* renderer, const KvLiveEvent* events, int32_t eventCount,
                     int16_t* frames, int32_t frameCount) {
  return withRenderer(renderer, [&](KvRenderer& r) {
    return r.live.render(r.renderer, events, eventCount, frames, frameCount);
  });
}

int32_t kvLiveStop(KvRenderer* renderer) {
  return withRenderer(renderer, [](KvRenderer& r) {
    const bool was = r.live.running();
    r.live.stop();
    return was ? 1 : 0;
  });
}

int32_t kvLiveParameter(KvRenderer* renderer, int32_t index, int32_t* value) {
  return withRenderer(renderer, [&](KvRenderer& r) { return r.live.parameter(index, value); });
}

int32_t kvParameterCount(void) {
  return kv::liveParameterCount();
}

int32_t kvParameterInfo(int32_t index, KvParameterInfo* info) {
  const kv::LiveParameter* p = kv::liveParameter(index);
  if (p == nullptr || info == nullptr) {
    return 0;
  }
  info->name = p->name;
  info->unit = p->unit;
  info->minimum = p->minimum;
  info->maximum = p->maximum;
  info->defaultValue = kv::liveParameterDefault(*p);
  return 1;
}

}  // extern "C"

// The Windows DLL has a constructor of its own (windows/korvane_loader.cpp).
CKorvaneLoader::CKorvaneLoader(void) = default;
#endif

CKorvaneLoader& CKorvaneLoader::operator=(const CKorvaneLoader&) = default;

int KV2WAV_FASTCALL fnKorvaneLoader(void) {
  return 42;
}

int nKorvaneLoader = 0;
