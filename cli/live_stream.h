// The audio thread of `kv2wav play`: renders the playing program a period
// at a time into the device and does nothing else. It allocates nothing,
// takes no lock and logs nothing; the main thread prepares a reloaded
// program, offers it for a frame of the playing one, and gets the one it
// replaced back to delete. All they share is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "audio_device.h"
#include "live_program.h"

namespace kv::tool {

class LiveStream {
 public:
  // `holdOn`: when the program ends the stream waits for the next program
  // (the device drained) instead of ending.
  LiveStream(AudioDevice& device, std::unique_ptr<LiveProgram> first, bool holdOn);
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  // The thread starts with every signal blocked.
  void start();
  // Stops at once (dropping what is queued) and joins.
  void stop();
  // Joins a stream that ended by itself.
  void join();
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  enum class Offer { none, waiting, taken, missed };
  // Offers a program to take over where the playing one reaches `at` (at
  // once when that one has ended). One offer at a time.
  void offer(std::unique_ptr<LiveProgram> next, int64_t at);
  // The offer's state; after taken or missed, collect() ends it and returns
  // the program no longer played (the replaced one, or the missed offer).
  Offer offerState() const;
  std::unique_ptr<LiveProgram> collect();

  // Where the playing program is heard now (its position less what the
  // device holds), and where it has been rendered to.
  int64_t heard() const { return heard_.load(std::memory_order_relaxed); }
  int64_t rendered() const { return rendered_.load(std::memory_order_relaxed); }

 private:
  void run();
  // Fills the period from the playing program, taking an offer at its frame.
  int32_t fill(int16_t* frames, int32_t count);

  AudioDevice& device_;
  std::unique_ptr<LiveProgram> playing_;
  bool holdOn_;
  std::vector<int16_t> buffer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int64_t> heard_{0};
  std::atomic<int64_t> rendered_{0};
  // The offer: the main thread writes next_ and at_, then sets offer_ to
  // waiting; the stream sets it to taken (next_ and playing_ swapped) or
  // missed.
  std::atomic<Offer> offer_{Offer::none};
  std::unique_ptr<LiveProgram> next_;
  int64_t at_ = 0;
};

}  // namespace kv::tool
