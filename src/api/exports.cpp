// The library's exports: the six preset operations, with their hand-over of
// older files to kv2wav16, and the trivial class, function and variable.
#include <new>

#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "kv2wav.h"
#include "kv2wav16.h"
#include "platform/dump_file.h"
#include "platform/float_mode.h"
#include "platform/recursive_lock.h"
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

// The handle whose default render is running, guarded by the export lock; a
// progress callback cannot start another render or pull its handle away.
const PresetHandle* renderingHandle = nullptr;

// A handle keeps only its newest legacy handle; the one it replaces would
// otherwise leak.
void releaseLegacy(PresetHandle& handle) {
  if (handle.legacyHandle != 0) {
    deletePreset16(handle.legacyHandle);
    handle.legacyHandle = 0;
  }
}

}  // namespace

extern "C" {

PresetHandle* KV2WAV_CALL createPreset(void) {
  return new (std::nothrow) PresetHandle;
}

int32_t KV2WAV_CALL loadPreset(PresetHandle* handle, const char* path) {
  const ExportScope scope;
  const kv::FloatModeGuard mode;
  if (handle == nullptr || handle == renderingHandle) {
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
  handle->loadResult = handle->preset->loadFromFile(path);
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
  return loadPreset16(handle->legacyHandle, path);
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
    request->flags |= KV2WAV_FLAG_LEGACY;
    request->sequenceBars = -1;
    const int32_t result =
        genPreset16(handle->legacyHandle, &request->samples, &request->sampleCount, request->key);
    if (request->key == -1 && handle->preset != nullptr) {
      request->key = handle->preset->key;
    }
    if (result == 0) {
      kv::clearRenderOutputs(*request);
    }
    return result;
  }
  request->flags &= ~KV2WAV_FLAG_LEGACY;
  renderingHandle = handle;
  const int32_t result = kv::runRenderDriver(*handle, *request);
  renderingHandle = nullptr;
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
  if (handle == nullptr || handle == renderingHandle) {
    return;
  }
  releaseLegacy(*handle);
  delete handle;
}

}  // extern "C"

#ifndef _WIN32
// The Windows DLL has a constructor of its own (windows/korvane_loader.cpp).
CKorvaneLoader::CKorvaneLoader(void) = default;
#endif

CKorvaneLoader& CKorvaneLoader::operator=(const CKorvaneLoader&) = default;

int KV2WAV_FASTCALL fnKorvaneLoader(void) {
  return 42;
}

int nKorvaneLoader = 0;
