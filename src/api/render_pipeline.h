// One render on two threads: the voice of each block on a worker, the effects
// unit on the caller's thread, with a ring of blocks between them. Each unit
// gets the calls RenderStream::pull makes, in the same order, so the frames
// are the same. Not in the Windows DLL, which never starts threads.
#pragma once

#ifndef _WIN32
#include <atomic>
#include <cstdint>
#include <thread>

#include "api/render_driver.h"

namespace kv {

class VoicePipeline {
 public:
  VoicePipeline() = default;
  VoicePipeline(const VoicePipeline&) = delete;
  VoicePipeline& operator=(const VoicePipeline&) = delete;
  // Stops the worker, if it still runs, and waits for it.
  ~VoicePipeline();

  // Starts the worker on the stream's voice; false, with nothing rendered,
  // when no thread can be started.
  bool start(RenderStream& stream);
  // What stream.pull(destination, kPullFrames) gives, the voice computed
  // ahead by the worker.
  int32_t pull(uint32_t* destination);

 private:
  static constexpr uint32_t kSlots = 64;
  struct alignas(64) Slot {
    int16_t voice[kPullFrames];
    double stepLevel;
    int32_t frames;
  };

  void renderVoice();

  RenderStream* stream_ = nullptr;
  int32_t framesToMix_ = 0;  // frames the effects unit has still to take
  Slot slots_[kSlots];
  alignas(64) std::atomic<uint32_t> filled_{0};  // blocks the worker has handed over
  alignas(64) std::atomic<uint32_t> taken_{0};   // blocks the effects unit has used
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// Maps the pages of a render's frame buffer on a thread of its own, ahead of
// the effects unit that writes them, so that its thread takes no page faults.
class FramePrefault {
 public:
  FramePrefault() = default;
  FramePrefault(const FramePrefault&) = delete;
  FramePrefault& operator=(const FramePrefault&) = delete;
  // Stops the thread, if it still runs, and waits for it.
  ~FramePrefault();

  // Nothing happens when no thread can be started.
  void start(uint32_t* frames, int32_t count);

 private:
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace kv
#else
#include <cstdint>

#include "api/render_driver.h"

namespace kv {

class VoicePipeline {
 public:
  bool start(RenderStream&) { return false; }
  int32_t pull(uint32_t*) { return 0; }
};

class FramePrefault {
 public:
  void start(uint32_t*, int32_t) {}
};

}  // namespace kv
#endif
