/*
 * kv2wav.hpp: a header-only C++17 layer over the native C API of kv2wav.h.
 *
 *   kv2wav::Preset preset = kv2wav::Preset::fromFile("bass.syn");
 *   kv2wav::Render out = kv2wav::render(preset, {});
 *   // out.samples: interleaved 16-bit stereo at 44,100 Hz, owned by out
 *   kv2wav::Renderer renderer;                  // a render state of its own
 *   kv2wav::Render fresh = renderer.render(preset);
 *   kv2wav::RenderView view = renderer.renderInPlace(preset);  // no copy: the
 *   // samples in preset's buffer, valid until it renders or loads again
 *   renderer.setThreads(2);                     // its voice and effects on two cores
 *   std::vector<kv2wav::BatchItem> items = {{&a, {}}, {&b, {}}};
 *   auto outcomes = kv2wav::renderBatch(items);  // each as on a fresh Renderer
 *   outcomes[0].value().samples;                 // rethrows item 0's error
 *   kv2wav::LiveRender live(renderer, preset);  // played a block at a time
 *   live.render({{0, KV_LIVE_NOTE_ON, 36, 100}}, block);
 *
 * Errors are exceptions: kv2wav::Error (a std::runtime_error) with the
 * library's Kv2wavLoadError code and, for a render, the KvPlanReason, and
 * the library's words for them as its message ("bass.syn: ends early",
 * "render failed: the tempo is 0 or below"); std::bad_alloc when a handle
 * cannot be created. The rendered samples are copied out of the handle's
 * buffer, so a Render stays valid whatever happens to its Preset
 * afterwards; a RenderView reads them where they lie instead. Threads: the
 * rules of kv2wav.h (the default exports take turns on one lock); one
 * Preset is used by one thread at a time.
 */
#ifndef KV2WAV_HPP
#define KV2WAV_HPP

#include "kv2wav.h"

#if !defined(KV2WAV_NATIVE_API)
#error "kv2wav.hpp is for the native library; hosts of kv2wav.dll use kv2wav.h"
#endif

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kv2wav {

class Error : public std::runtime_error {
 public:
  Error(const std::string& what, uint32_t code, int32_t reason = KV_PLAN_OK)
      : std::runtime_error(what), code_(code), reason_(reason) {}
  // The handle's Kv2wavLoadError code after the failure.
  uint32_t code() const noexcept { return code_; }
  // For a failed render, why (a KvPlanReason; KV_PLAN_OK when memory ran out).
  int32_t reason() const noexcept { return reason_; }

 private:
  uint32_t code_;
  int32_t reason_;
};

struct RenderOptions {
  int32_t key = -1;      // note number; -1 plays the preset's own key
  int32_t tempo = -1;    // -1 plays the preset's own tempo
  bool sequence = true;  // false plays a single note even for a sequence
  // Called after every block with the frames done and the total; must not
  // throw (an exception is held and rethrown once the render returns).
  std::function<void(int32_t framesDone, int32_t framesTotal)> progress;
};

struct Render {
  std::vector<int16_t> samples;  // interleaved stereo, channel 0 first
  uint32_t flags = 0;            // KV2WAV_FLAG_* bits
  int32_t key = 0;               // the key played
  int32_t tempo = 0;             // the tempo played
  int32_t sequenceBars = 0;      // bars of sequence played, -1 none
  std::size_t frames() const noexcept { return samples.size() / 2; }
};

// A render read where the library leaves it, in its Preset's buffer: for a
// host that writes a long render out at once and holds no second copy of
// it. Valid until that Preset renders again, loads or is destroyed.
struct RenderView {
  // frameCount frames as kv2wav.h lays them out: two 16-bit little-endian
  // samples each, channel 0 at the lower address.
  const uint32_t* frames = nullptr;
  std::size_t frameCount = 0;
  uint32_t flags = 0;        // KV2WAV_FLAG_* bits
  int32_t key = 0;           // the key played
  int32_t tempo = 0;         // the tempo played
  int32_t sequenceBars = 0;  // bars of sequence played, -1 none
  // Sample index of the interleaved samples (0 <= index < 2 * frameCount).
  int16_t sample(std::size_t index) const noexcept {
    const uint32_t half = (index % 2 != 0 ? frames[index / 2] >> 16 : frames[index / 2]) & 0xffffu;
    return static_cast<int16_t>(half >= 0x8000u ? static_cast<int32_t>(half) - 0x10000
                                                : static_cast<int32_t>(half));
  }
};

namespace detail {

struct HandleDeleter {
  void operator()(PresetHandle* handle) const noexcept { deletePreset(handle); }
};

inline RenderRequest makeRequest(const RenderOptions& options) {
  RenderRequest request{};
  request.key = options.key;
  request.tempo = options.tempo;
  request.sequenceBars = options.sequence ? 1 : 0;
  return request;
}

// "render failed: " and why; a render that the plan allows fails only when
// memory runs out.
inline std::string renderMessage(const char* failed, int32_t reason) {
  return std::string(failed) + ": " +
         (reason == KV_PLAN_OK ? "no memory for its buffer" : kvPlanReasonText(reason));
}

// The system's reason why a file cannot be read, " (No such file or
// directory)"; empty when it can be read now.
inline std::string systemReason(const std::string& path) {
  errno = 0;
  int error = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char byte;
    if (std::fread(&byte, 1, 1, file) == 0 && std::ferror(file) != 0) {
      error = errno;
    }
    std::fclose(file);
  } else {
    error = errno;
  }
  return error != 0 ? " (" + std::generic_category().message(error) + ")" : std::string();
}

}  // namespace detail

// A loaded preset: one handle of the library, released with the object.
class Preset {
 public:
  // Error's message names the path, and for a file that cannot be opened the
  // system's reason: "bass.syn: cannot be opened (No such file or
  // directory)".
  static Preset fromFile(const std::string& path) {
    Preset preset;
    if (loadPreset(preset.handle(), path.c_str()) != 1) {
      const uint32_t code = preset.lastError();
      std::string what = path + ": " + kvLoadErrorText(static_cast<int32_t>(code));
      if (code == KV2WAV_LOAD_CANNOT_OPEN) {
        what += detail::systemReason(path);
      }
      throw Error(what, code);
    }
    return preset;
  }
  static Preset fromBytes(const void* bytes, std::size_t size) {
    Preset preset;
    preset.check(kvLoadPresetFromMemory(preset.handle(), bytes, size), "preset");
    return preset;
  }
  static Preset fromBytes(const std::vector<uint8_t>& bytes) {
    return fromBytes(bytes.data(), bytes.size());
  }

  // Frames a render with these options gives; throws Error when it would
  // fail.
  int64_t plannedFrames(const RenderOptions& options = {}) const {
    const RenderRequest request = detail::makeRequest(options);
    int64_t frames = 0;
    int32_t reason = KV_PLAN_OK;
    if (kvPlanPreset(handle(), &request, &frames, &reason) != 1) {
      throw Error(detail::renderMessage("the render would fail", reason), lastError(), reason);
    }
    return frames;
  }

  PresetHandle* handle() const noexcept { return handle_.get(); }
  uint32_t lastError() const noexcept {
    return getLastLoadError(reinterpret_cast<uintptr_t>(handle()));
  }

 private:
  Preset() : handle_(createPreset()) {
    if (!handle_) {
      throw std::bad_alloc();
    }
  }
  // The error names what was loaded ("bass.syn: ends early").
  void check(int32_t result, const std::string& source) const {
    if (result != 1) {
      const uint32_t code = lastError();
      throw Error(source + ": " + kvLoadErrorText(static_cast<int32_t>(code)), code);
    }
  }

  std::unique_ptr<PresetHandle, detail::HandleDeleter> handle_;
};

namespace detail {

struct Progress {
  const std::function<void(int32_t, int32_t)>* callback;
  std::exception_ptr error;
};

inline int32_t KV2WAV_CALL onProgress(void* userData, int32_t done, int32_t total) {
  auto* p = static_cast<Progress*>(userData);
  if (!p->error) {
    try {
      (*p->callback)(done, total);
    } catch (...) {
      p->error = std::current_exception();
    }
  }
  return 0;
}

// Runs one render through run (genPreset or a renderer's); the request as it
// came back, its samples in the handle's buffer.
template <typename Run>
RenderRequest runRender(const Preset& preset, const RenderOptions& options, Run run) {
  RenderRequest request = makeRequest(options);
  Progress progress{&options.progress, nullptr};
  if (options.progress) {
    request.progress = onProgress;
    request.userData = &progress;
  }
  const int32_t result = run(preset.handle(), &request);
  if (progress.error) {
    std::rethrow_exception(progress.error);
  }
  if (result != 1) {
    const RenderRequest asked = makeRequest(options);
    int64_t frames = 0;
    int32_t reason = KV_PLAN_OK;
    kvPlanPreset(preset.handle(), &asked, &frames, &reason);
    throw Error(renderMessage("render failed", reason), preset.lastError(), reason);
  }
  request.progress = nullptr;
  request.userData = nullptr;
  return request;
}

// The request's samples and outputs, copied.
inline Render copyOf(const RenderRequest& request) {
  Render out;
  out.samples.resize(static_cast<std::size_t>(request.sampleCount));
  for (int32_t i = 0; i < request.sampleCount; ++i) {
    out.samples[static_cast<std::size_t>(i)] = kvSampleAt(&request, i);
  }
  out.flags = request.flags;
  out.key = request.key;
  out.tempo = request.tempo;
  out.sequenceBars = request.sequenceBars;
  return out;
}

// Runs one render and copies it out.
template <typename Run>
Render renderWith(const Preset& preset, const RenderOptions& options, Run run) {
  return copyOf(runRender(preset, options, run));
}

inline RenderView viewOf(const RenderRequest& request) {
  RenderView view;
  view.frames = request.samples;
  view.frameCount = static_cast<std::size_t>(request.sampleCount) / 2;
  view.flags = request.flags;
  view.key = request.key;
  view.tempo = request.tempo;
  view.sequenceBars = request.sequenceBars;
  return view;
}

}  // namespace detail

// Renders the preset on the library's default renderer (genPreset), whose
// state carries over from one render to the next.
inline Render render(const Preset& preset, const RenderOptions& options = {}) {
  return detail::renderWith(preset, options,
                            [](PresetHandle* h, RenderRequest* r) { return genPreset(h, r); });
}

namespace detail {

struct RendererDeleter {
  void operator()(KvRenderer* renderer) const noexcept { kvDeleteRenderer(renderer); }
};

}  // namespace detail

// A renderer context (kvCreateRenderer): its first render of a preset equals
// the first render in a fresh process, later ones carry its state over.
// Renderers render at the same time on different threads (with different
// Presets); one renderer renders one thing at a time.
class Renderer {
 public:
  Renderer() : renderer_(kvCreateRenderer()) {
    if (!renderer_) {
      throw std::bad_alloc();
    }
  }

  Render render(const Preset& preset, const RenderOptions& options = {}) {
    return detail::renderWith(preset, options, [this](PresetHandle* h, RenderRequest* r) {
      return kvGenPreset(renderer_.get(), h, r);
    });
  }

  // render without the copy: the samples stay in the preset's buffer (see
  // RenderView), which this replaces.
  RenderView renderInPlace(Preset& preset, const RenderOptions& options = {}) {
    return detail::viewOf(detail::runRender(
        preset, options,
        [this](PresetHandle* h, RenderRequest* r) { return kvGenPreset(renderer_.get(), h, r); }));
  }

  // The threads its later renders may use, 1..8 (kvSetRendererThreads): with
  // 2 or more a render with effects runs its voice on a worker thread, with
  // the same samples. std::invalid_argument for a count outside 1..8.
  void setThreads(int threads) {
    if (kvSetRendererThreads(renderer_.get(), threads) != 1) {
      throw std::invalid_argument("kv2wav: a renderer takes 1 to 8 threads");
    }
  }

  KvRenderer* get() const noexcept { return renderer_.get(); }

 private:
  std::unique_ptr<KvRenderer, detail::RendererDeleter> renderer_;
};

#if !defined(_WIN32)
// One item of a batch: the preset and how to render it. A batch names each
// Preset once: its one buffer holds one render.
struct BatchItem {
  Preset* preset = nullptr;
  RenderOptions options;  // its progress runs on the thread that renders the item
};

// An item's outcome: its render, or the exception its render alone on a
// fresh Renderer would throw (kv2wav::Error, or what its progress threw).
template <typename Output>
class BatchOutcome {
 public:
  explicit BatchOutcome(Output value) : value_(std::move(value)) {}
  explicit BatchOutcome(std::exception_ptr error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_; }
  // The render; rethrows the item's exception when it failed.
  const Output& value() const {
    if (error_) {
      std::rethrow_exception(error_);
    }
    return value_;
  }
  std::exception_ptr error() const noexcept { return error_; }

 private:
  Output value_{};
  std::exception_ptr error_;
};

namespace detail {

// Renders every item through kvGenPresetBatch; take turns each rendered
// request into the outcome's value.
template <typename Output, typename Take>
std::vector<BatchOutcome<Output>> runBatch(const std::vector<BatchItem>& items, int threads,
                                           Take take) {
  if (items.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::invalid_argument("kv2wav: a batch holds at most 2147483647 items");
  }
  std::vector<RenderRequest> requests(items.size());
  std::vector<RenderRequest*> requestOf(items.size());
  std::vector<PresetHandle*> handles(items.size());
  std::vector<Progress> progress(items.size(), Progress{nullptr, nullptr});
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].preset == nullptr) {
      throw std::invalid_argument("kv2wav: a batch item without a preset");
    }
    requests[i] = makeRequest(items[i].options);
    if (items[i].options.progress) {
      progress[i].callback = &items[i].options.progress;
      requests[i].progress = onProgress;
      requests[i].userData = &progress[i];
    }
    requestOf[i] = &requests[i];
    handles[i] = items[i].preset->handle();
  }
  if (kvGenPresetBatch(handles.data(), requestOf.data(), static_cast<int32_t>(items.size()),
                       threads) != 1) {
    throw std::invalid_argument("kv2wav: a batch takes 0 to 256 threads and each preset once");
  }
  std::vector<BatchOutcome<Output>> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    RenderRequest& request = requests[i];
    if (progress[i].error) {
      out.emplace_back(progress[i].error);
    } else if (request.samples == nullptr) {
      // Every failed render leaves no buffer; a render of no frames has one.
      const RenderRequest asked = makeRequest(items[i].options);
      int32_t reason = KV_PLAN_OK;
      kvPlanPreset(handles[i], &asked, nullptr, &reason);
      out.emplace_back(std::make_exception_ptr(
          Error(renderMessage("render failed", reason), items[i].preset->lastError(), reason)));
    } else {
      request.progress = nullptr;
      request.userData = nullptr;
      out.emplace_back(take(request));
    }
  }
  return out;
}

}  // namespace detail

// Renders the items at once (kvGenPresetBatch) on threads (0: one per
// core): each item's outcome equals Renderer().render of it alone, in the
// items' order. std::invalid_argument, rendering nothing, for an item
// without a preset, a Preset named twice or threads outside 0..256.
inline std::vector<BatchOutcome<Render>> renderBatch(const std::vector<BatchItem>& items,
                                                     int threads = 0) {
  return detail::runBatch<Render>(items, threads, detail::copyOf);
}

// renderBatch without the copies: each view reads its Preset's buffer (see
// RenderView), which the batch replaces.
inline std::vector<BatchOutcome<RenderView>> renderBatchInPlace(const std::vector<BatchItem>& items,
                                                                int threads = 0) {
  return detail::runBatch<RenderView>(items, threads, detail::viewOf);
}
#endif

// A live render on a renderer (kvLiveStart to kvLiveStop): the renderer plays
// block by block, driven by timed events (see kv2wav.h for the two modes and
// the timing rules). Another render on the renderer ends it. Made and used on
// one thread at a time; render allocates nothing beyond what its caller gives.
class LiveRender {
 public:
  // kv2wav::Error with the KvPlanReason when the preset cannot play live.
  LiveRender(Renderer& renderer, const Preset& preset, const RenderOptions& options = {})
      : renderer_(renderer.get()) {
    const RenderRequest request = detail::makeRequest(options);
    if (kvLiveStart(renderer_, preset.handle(), &request) != 1) {
      const int32_t reason = kvLiveReason(renderer_);
      const char* why = reason == KV_PLAN_OK ? "the renderer is busy" : kvPlanReasonText(reason);
      throw Error(std::string("the preset cannot play live: ") + why, preset.lastError(), reason);
    }
  }
  ~LiveRender() { kvLiveStop(renderer_); }
  LiveRender(const LiveRender&) = delete;
  LiveRender& operator=(const LiveRender&) = delete;

  // The next frameCount frames (interleaved stereo) with the events applied
  // at their frames; false, rendering nothing, for events kvLiveRender refuses.
  bool tryRender(const KvLiveEvent* events, std::size_t eventCount, int16_t* frames,
                 std::size_t frameCount) noexcept {
    return eventCount <= INT32_MAX && frameCount <= INT32_MAX &&
           kvLiveRender(renderer_, events, static_cast<int32_t>(eventCount), frames,
                        static_cast<int32_t>(frameCount)) == 1;
  }
  // tryRender into all of frames (frames.size() / 2 of them);
  // std::invalid_argument for events it refuses.
  void render(const std::vector<KvLiveEvent>& events, std::vector<int16_t>& frames) {
    if (!tryRender(events.data(), events.size(), frames.data(), frames.size() / 2)) {
      throw std::invalid_argument("kv2wav: the live render refused the block or its events");
    }
  }

  // The parameter's value now (kvLiveParameter); std::out_of_range for an index
  // outside the list.
  int32_t parameter(int32_t index) const {
    int32_t value = 0;
    if (kvLiveParameter(renderer_, index, &value) != 1) {
      throw std::out_of_range("kv2wav: no live parameter " + std::to_string(index));
    }
    return value;
  }

  // The list of live parameters (kvParameterInfo).
  static std::vector<KvParameterInfo> parameters() {
    std::vector<KvParameterInfo> out(static_cast<std::size_t>(kvParameterCount()));
    for (std::size_t i = 0; i < out.size(); ++i) {
      kvParameterInfo(static_cast<int32_t>(i), &out[i]);
    }
    return out;
  }

 private:
  KvRenderer* renderer_;
};

}  // namespace kv2wav

#endif /* KV2WAV_HPP */
