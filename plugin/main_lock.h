// A lock for the threads that load and read an instrument's preset (the
// host's main thread, its worker, an editor's), never the audio thread.
// They hold it only to swap or read a pointer and copy a preset, so it
// spins; it needs no thread library (mingw-w64's win32 threads have no
// std::mutex).
#pragma once

#include <atomic>

namespace kv2wav::plugin {

class MainLock {
 public:
  void lock() noexcept {
    while (held_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() noexcept { held_.clear(std::memory_order_release); }

  class Hold {
   public:
    explicit Hold(MainLock& lock) : lock_(lock) { lock_.lock(); }
    ~Hold() { lock_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MainLock& lock_;
  };

 private:
  std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

}  // namespace kv2wav::plugin
