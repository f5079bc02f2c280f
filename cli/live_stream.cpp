/*
 * Runs the thread that renders a period, writes it to the device and publishes how far it has
 * come. A new program comes in through next_, with offer_ saying whose turn it is: while it is
 * waiting the audio thread owns next_ and at_, otherwise the offering side does. Swapping the two
 * pointers lets the replaced program be deleted outside the audio thread.
 */
#include "live_stream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace kv::tool {

LiveStream::LiveStream(AudioDevice& device, std::unique_ptr<LiveProgram> first, bool holdOn)
    : device_(device),
      playing_(std::move(first)),
      holdOn_(holdOn),
      buffer_(2 * static_cast<size_t>(device.periodFrames())) {}

LiveStream::~LiveStream() {
  if (thread_.joinable()) {
    // Destroying a std::thread that is still joinable would terminate the process.
    stop();
  }
}

void LiveStream::start() {
  sigset_t all;
  sigset_t before;
  // A new thread inherits its creator's signal mask, so the signals are blocked around its
  // creation and the old mask is put back after.
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { run(); });
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void LiveStream::stop() {
  stop_.store(true, std::memory_order_release);
  join();
}

void LiveStream::join() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void LiveStream::offer(std::unique_ptr<LiveProgram> next, int64_t at) {
  next_ = std::move(next);
  at_ = at;
  // The release store comes last, so that the audio thread sees next_ and at_ complete once it
  // reads waiting.
  offer_.store(Offer::waiting, std::memory_order_release);
}

LiveStream::Offer LiveStream::offerState() const {
  return offer_.load(std::memory_order_acquire);
}

std::unique_ptr<LiveProgram> LiveStream::collect() {
  std::unique_ptr<LiveProgram> done = std::move(next_);
  offer_.store(Offer::none, std::memory_order_release);
  return done;
}

int32_t LiveStream::fill(int16_t* frames, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t room = count - done;
    if (offer_.load(std::memory_order_acquire) == Offer::waiting) {
      const int64_t now = playing_->position();
      // An ended program gives way even when its position is past at_, so this test must precede
      // the one for a missed offer.
      if (playing_->ended() || now == at_) {
        playing_.swap(next_);
        offer_.store(Offer::taken, std::memory_order_release);
        continue;
      }
      if (now > at_) {
        offer_.store(Offer::missed, std::memory_order_release);
      } else {
        // Stops the slice at the offered frame: at 5000 with at_ 5300 and 1024 frames to fill, 300
        // come from the old program and 724 from the new one, if it lasts that long.
        room = static_cast<int32_t>(std::min<int64_t>(room, at_ - now));
      }
    }
    const int32_t n = playing_->render(frames + 2 * static_cast<int64_t>(done), room);
    done += n;
    if (n < room) {
      break;  // the program ended
    }
  }
  return done;
}

void LiveStream::run() {
  const int32_t period = device_.periodFrames();
  int16_t* frames = buffer_.data();
  bool idle = false;  // the program ended, the device drained: waiting for an offer
  while (!stop_.load(std::memory_order_acquire)) {
    if (idle) {
      if (offer_.load(std::memory_order_acquire) != Offer::waiting) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      idle = false;
    }
    int32_t n = fill(frames, period);
    rendered_.store(playing_->position(), std::memory_order_relaxed);
    // A short period means the program ended. What there is gets written and drained, so the heard
    // position is then the rendered one.
    if (n < period) {
      if (n > 0 && !device_.write(frames, n)) {
        failed_.store(true, std::memory_order_release);
        break;
      }
      device_.drain();
      heard_.store(playing_->position(), std::memory_order_relaxed);
      if (!holdOn_) {
        break;
      }
      idle = true;
      continue;
    }
    if (!device_.write(frames, n)) {
      failed_.store(true, std::memory_order_release);
      break;
    }
    // After a change of program the queue can hold more than the new one has rendered, hence the
    // floor at 0.
    heard_.store(std::max<int64_t>(0, playing_->position() - device_.delayFrames()),
                 std::memory_order_relaxed);
  }
  if (stop_.load(std::memory_order_acquire)) {
    device_.drop();
  }
  // Set last, so whoever sees finished also sees whether it failed.
  finished_.store(true, std::memory_order_release);
}

}  // namespace kv::tool
