// The newest frames of the plugin's output for an editor's scope: the audio
// thread writes each block (no allocation, no lock, no system call), any
// other thread reads the newest frames when it draws. A read that the writer
// laps in the meantime shows a frame of a later block, which a scope can bear.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace kv2wav::plugin {

class OutputRing {
 public:
  static constexpr uint32_t kFrames = 4096;  // a power of two

  // Audio thread: the block's frames, as their mean of both channels.
  void write(const float* left, const float* right, uint32_t frames) noexcept {
    uint64_t at = written_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frames; ++i, ++at) {
      mono_[at & (kFrames - 1)].store(0.5f * (left[i] + right[i]), std::memory_order_relaxed);
    }
    written_.store(at, std::memory_order_release);
  }

  // The frames written so far.
  uint64_t written() const noexcept { return written_.load(std::memory_order_acquire); }

  // The newest frames, oldest first, into out (at most kFrames / 2); the count
  // copied, fewer while fewer have been written.
  uint32_t newest(float* out, uint32_t frames) const noexcept {
    const uint64_t end = written();
    const auto n = static_cast<uint32_t>(std::min<uint64_t>({frames, end, kFrames / 2}));
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = mono_[(end - n + i) & (kFrames - 1)].load(std::memory_order_relaxed);
    }
    return n;
  }

 private:
  std::array<std::atomic<float>, kFrames> mono_{};
  std::atomic<uint64_t> written_{0};
};

}  // namespace kv2wav::plugin
