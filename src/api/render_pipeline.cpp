#include "api/render_pipeline.h"

#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#include "effects/effects_unit.h"
#include "engine/synth_engine.h"
#include "platform/float_mode.h"
#include "platform/prefault.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// A block of either side takes some microseconds: the side that waits spins
// about that long, then gives its core away in case the other side shares it,
// and sleeps only when the other side stalls for longer.
constexpr int kSpins = 256;
constexpr int kYields = 256;

void relax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// Waits until counter differs from seen and gives its new value.
uint32_t awaitChange(const std::atomic<uint32_t>& counter, uint32_t seen) {
  for (int i = 0; i < kSpins + kYields; ++i) {
    const uint32_t now = counter.load(std::memory_order_acquire);
    if (now != seen) {
      return now;
    }
    if (i < kSpins) {
      relax();
    } else {
      std::this_thread::yield();
    }
  }
  counter.wait(seen, std::memory_order_acquire);
  return counter.load(std::memory_order_acquire);
}

// Starts f on worker, which takes none of the host's signals; worker stays
// empty when no thread can be started.
template <typename F>
void startWorker(std::thread& worker, F&& f) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  const bool masked = pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
  try {
    worker = std::thread(std::forward<F>(f));
  } catch (const std::system_error&) {
  }
  if (masked) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

void nameThread(const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

// Frames mapped per request: the effects unit writes far slower than they are
// mapped, so the thread stays ahead of it.
constexpr int32_t kPrefaultFrames = 65536;

}  // namespace

FramePrefault::~FramePrefault() {
  if (worker_.joinable()) {
    stop_.store(true, std::memory_order_relaxed);
    worker_.join();
  }
}

void FramePrefault::start(uint32_t* frames, int32_t count) {
  startWorker(worker_, [this, frames, count] {
    nameThread("kv2wav-pages");
    for (int32_t i = 0; i < count && !stop_.load(std::memory_order_relaxed); i += kPrefaultFrames) {
      const int32_t n = count - i < kPrefaultFrames ? count - i : kPrefaultFrames;
      if (!prefaultForWriting(frames + i, sizeof(uint32_t) * static_cast<size_t>(n))) {
        return;
      }
    }
  });
}

VoicePipeline::~VoicePipeline() {
  if (worker_.joinable()) {
    stop_.store(true, std::memory_order_release);
    taken_.fetch_add(1, std::memory_order_acq_rel);
    taken_.notify_one();
    worker_.join();
  }
}

bool VoicePipeline::start(RenderStream& stream) {
  stream_ = &stream;
  framesToMix_ = stream.framesTotal;
  startWorker(worker_, [this] { renderVoice(); });
  return worker_.joinable();
}

void VoicePipeline::renderVoice() {
  nameThread("kv2wav-voice");
  const FloatModeGuard mode;
  SynthEngine& engine = *stream_->engine;
  uint32_t filled = 0;
  uint32_t taken = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    while (filled - taken == kSlots) {
      taken = awaitChange(taken_, taken);
      if (stop_.load(std::memory_order_acquire)) {
        return;
      }
    }
    const int32_t n = stream_->pullVoice(kPullFrames);
    if (n == 0) {
      return;
    }
    Slot& slot = slots_[filled % kSlots];
    std::memcpy(slot.voice, engine.output(), sizeof(int16_t) * static_cast<size_t>(n));
    slot.stepLevel = engine.stepLevel();
    slot.frames = n;
    filled_.store(++filled, std::memory_order_release);
    filled_.notify_one();
    if (n < kPullFrames) {
      return;
    }
  }
}

int32_t VoicePipeline::pull(uint32_t* destination) {
  if (framesToMix_ <= 0) {
    return 0;
  }
  const uint32_t taken = taken_.load(std::memory_order_relaxed);
  uint32_t filled = filled_.load(std::memory_order_acquire);
  while (filled == taken) {
    filled = awaitChange(filled_, filled);
  }
  const Slot& slot = slots_[taken % kSlots];
  const int32_t n = slot.frames;
  stream_->effects->processBlock(slot.voice, n, slot.stepLevel, destination);
  taken_.store(taken + 1, std::memory_order_release);
  taken_.notify_one();
  framesToMix_ -= n;
  return n;
}

}  // namespace kv
#endif
