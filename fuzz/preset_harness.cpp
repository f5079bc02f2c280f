/*
 * Replays one fuzz input through the C API and checks what a sanitizer cannot see. runPresetInput
 * splits off the request, loads the rest as a file and then follows one of three paths: legacy
 * render, refused load or own render. For an own render kvPlanPreset first predicts the length,
 * which renderOwn then holds the result to, and renderInterleaved repeats the render across two
 * handles. The first mismatch ends the run with a message, and an empty string means no finding.
 */
#include "preset_harness.h"

#include <vector>

#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "base/intmath.h"
#include "base/timebase.h"
#include "engine/globals.h"
#include "kv2wav16.h"
#include "preset/preset.h"

namespace kv::fuzz {

namespace {

struct Progress {
  int32_t calls = 0;
  int32_t done = 0;
  int32_t total = -1;
  bool ordered = true;
};

// Holds each call against the one before: framesDone must rise and stay within framesTotal, and
// the total must not change after the first call. A breach clears ordered for good, and renderOwn
// reads it after the render.
int32_t KV2WAV_CALL onProgress(void* userData, int32_t framesDone, int32_t framesTotal) {
  auto* p = static_cast<Progress*>(userData);
  if (framesDone <= p->done || framesDone > framesTotal ||
      (p->calls > 0 && framesTotal != p->total)) {
    p->ordered = false;
  }
  ++p->calls;
  p->done = framesDone;
  p->total = framesTotal;
  return 0;
}

// Stored fields and the derived sequenceOn: what a render must leave unchanged.
struct RecordImage {
  std::vector<uint8_t> stored;
  int16_t sequenceOn = 0;

  explicit RecordImage(const Preset& p) : stored(p.fileImage(2, 15)), sequenceOn(p.sequenceOn) {}
  bool operator==(const RecordImage&) const = default;
};

// Where hashes that only read a buffer go, so that the reads stay.
volatile uint64_t frameSink = 0;

// Mixes in each 32-bit frame, both channels at once, so that comparing two hashes can show a
// changed buffer without keeping a copy.
uint64_t hashFrames(const uint32_t* frames, int32_t count) {
  uint64_t h = 1469598103934665603u;
  for (int32_t i = 0; i < count; ++i) {
    h = (h ^ frames[i]) * 1099511628211u;
  }
  return h;
}

RenderRequest makeRequest(const FuzzRequest& r, Progress* progress) {
  RenderRequest request{};
  request.key = r.key;
  request.tempo = r.tempo;
  request.sequenceBars = (r.options & kPlaySequence) ? 1 : 0;
  if (progress != nullptr) {
    request.progress = onProgress;
    request.userData = progress;
  }
  return request;
}

// Owns one preset handle; copying is deleted because two owners would delete it twice.
struct Handle {
  PresetHandle* h = createPreset();
  ~Handle() { deletePreset(h); }
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  uint32_t lastError() const { return getLastLoadError(reinterpret_cast<uintptr_t>(h)); }
};

std::string renderLegacy(Handle& handle, const FuzzRequest& r) {
  RenderRequest request = makeRequest(r, nullptr);
  if (genPreset(handle.h, &request) != 1) {
    return "legacy render failed";
  }
  if (!(request.flags & KV2WAV_FLAG_LEGACY) || request.sequenceBars != -1 ||
      request.sampleCount != 2 * KV2WAV16_FRAMES || request.samples == nullptr) {
    return "legacy render reports the wrong outputs";
  }
  // Only a key of exactly -1 is replaced, by 12; other negative keys pass unchecked.
  if (r.key == -1 && request.key != 12) {
    return "legacy render reports the wrong key";
  }
  return "";
}

// One own render; expected is what plannedFrames said.
std::string renderOwn(Handle& handle, const FuzzRequest& r, int64_t expected) {
  const RecordImage before(*handle.h->preset);
  Progress progress;
  RenderRequest request = makeRequest(r, (r.options & kReportProgress) ? &progress : nullptr);
  const int32_t result = genPreset(handle.h, &request);
  // Compared before the result is looked at, so a failed render must leave the record alone too.
  if (!(RecordImage(*handle.h->preset) == before)) {
    return "the render changed the preset";
  }
  if (expected < 0) {
    // The plan foresaw failure, so success is as much a fault as a wrong code, and the previous
    // buffer must be gone.
    if (result != 0 || handle.lastError() != KV2WAV_RENDER_FAILED || handle.h->samples != nullptr) {
      return "a render without a buffer did not fail with code 3";
    }
    return "";
  }
  if (result != 1) {
    return "a render within its limits failed";
  }
  if (handle.h->frameCount != expected || request.sampleCount != 2 * handle.h->frameCount ||
      request.samples != handle.h->samples || (request.flags & KV2WAV_FLAG_LEGACY)) {
    return "the render reports the wrong buffer";
  }
  if (request.progress != nullptr) {
    // Rounded up, since the last block may be short: with blocks of 200, 401 frames need 3 calls.
    // An empty render expects none.
    const int32_t blocks = static_cast<int32_t>((expected + kPullFrames - 1) / kPullFrames);
    if (!progress.ordered || progress.calls != blocks ||
        (blocks > 0 && (progress.done != expected || progress.total != expected))) {
      return "progress out of order";
    }
  }
  // Reads every frame, so a buffer shorter than reported shows up in ASan.
  frameSink = hashFrames(handle.h->samples, handle.h->frameCount);
  return "";
}

// Needs first to hold a finished render. Both handles use the one default renderer, so rendering
// second and then first again tests that each handle's buffer is its own.
std::string renderInterleaved(Handle& first, const char* path, const FuzzRequest& r,
                              int64_t expected) {
  Handle second;
  if (loadPreset(second.h, path) != 1) {
    return "a second load of the same file failed";
  }
  const uint64_t firstHash = hashFrames(first.h->samples, first.h->frameCount);
  std::string error = renderOwn(second, r, expected);
  if (!error.empty()) {
    return error;
  }
  if (hashFrames(first.h->samples, first.h->frameCount) != firstHash) {
    return "a render on another handle changed this handle's buffer";
  }
  const uint64_t secondHash = hashFrames(second.h->samples, second.h->frameCount);
  error = renderOwn(first, r, expected);
  if (!error.empty()) {
    return error;
  }
  if (hashFrames(second.h->samples, second.h->frameCount) != secondHash) {
    return "a render on another handle changed this handle's buffer";
  }
  return "";
}

}  // namespace

int64_t plannedFrames(PresetHandle* handle, const FuzzRequest& r) {
  const RenderRequest request = makeRequest(r, nullptr);
  int64_t frames = -1;
  int32_t reason = KV_PLAN_OK;
  return kvPlanPreset(handle, &request, &frames, &reason) == 1 ? frames : -1;
}

std::string runPresetInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  const FuzzRequest r = decodeRequest(data, size);
  const size_t skip = size < kRequestBytes ? size : kRequestBytes;
  if (!file.write(data + skip, size - skip)) {
    return "";
  }
  Handle handle;
  if (handle.h == nullptr) {
    return "";
  }
  const int32_t loaded = loadPreset(handle.h, file.path());
  if (handle.lastError() > KV2WAV_LOAD_TRUNCATED) {
    return "unknown load error code";
  }
  // Tested before the result, because a legacy load returns the older library's own result; a
  // failed one is no finding.
  if (handle.h->legacyHandle != 0) {
    return loaded == 1 ? renderLegacy(handle, r) : "";
  }
  if (loaded != 1) {
    if (loaded != 0 || handle.h->loadResult != 0) {
      return "a failed load left a usable preset";
    }
    // Even without a preset the render call has to come back with 0.
    RenderRequest request = makeRequest(r, nullptr);
    return genPreset(handle.h, &request) == 0 ? "" : "a render without a preset succeeded";
  }
  if (handle.lastError() != 0) {
    return "a successful load reports an error";
  }
  const int64_t expected = plannedFrames(handle.h, r);
  if (expected > kMaxFuzzFrames) {
    return "";
  }
  std::string error = renderOwn(handle, r, expected);
  // A planned failure leaves no buffer to compare, hence the test of expected.
  if (error.empty() && (r.options & kInterleave) && expected >= 0) {
    error = renderInterleaved(handle, file.path(), r, expected);
  }
  return error;
}

}  // namespace kv::fuzz
