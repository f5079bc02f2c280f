// Underruns of `kv2wav play`'s stream: the tool's live program and audio
// thread feeding a device for a while, on a given number of cores, with
// other threads busy beside it if asked. The device is a clock that takes
// 44,100 frames a second into a buffer of four periods, as a sound card
// does, and counts each time it ran dry before a write came; or a real ALSA
// device with --device.
//   bench_play_underruns [PRESET] [--seconds S] [--cores N] [--load N] [--device NAME]
// (default: bench/full.syn, every effect on; 60 s; 2 cores; no load).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_device.h"
#include "live_program.h"
#include "live_stream.h"
#include "presetio/presetio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = 44100;
constexpr int32_t kPeriod = 256;
constexpr int64_t kBuffer = 4 * kPeriod;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A sound card's timing without a card: frames leave the buffer at the
// rate from the moment it was first full; a write finding it empty is an
// underrun, after which it starts again as ALSA's recovery does.
class ClockDevice : public kv::tool::AudioDevice {
 public:
  explicit ClockDevice(size_t periods) { renderSeconds_.reserve(periods); }
  int32_t periodFrames() const override { return kPeriod; }
  bool write(const int16_t*, int32_t count) override {
    const Clock::time_point arrived = Clock::now();
    if (running_) {
      if (renderSeconds_.size() < renderSeconds_.capacity()) {
        renderSeconds_.push_back(std::chrono::duration<double>(arrived - lastReturn_).count());
      }
      if (played(arrived) >= queued_) {
        ++underruns_;
        running_ = false;
        queued_ = 0;
      }
    }
    queued_ += count;
    if (!running_ && queued_ >= kBuffer) {
      running_ = true;
      start_ = arrived;
    }
    // Blocks while the buffer has no room for another period.
    for (int64_t over;
         running_ && (over = queued_ - played(Clock::now()) - (kBuffer - kPeriod)) > 0;) {
      std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(over) / kRate));
    }
    lastReturn_ = Clock::now();
    return true;
  }
  int64_t delayFrames() override {
    return running_ ? std::max<int64_t>(0, queued_ - played(Clock::now())) : queued_;
  }
  void drain() override {}
  void drop() override {}
  int64_t underruns() const override { return underruns_; }
  std::string failure() const override { return ""; }

  std::vector<double>& renderSeconds() { return renderSeconds_; }

 private:
  int64_t played(Clock::time_point now) const {
    return static_cast<int64_t>(std::chrono::duration<double>(now - start_).count() * kRate);
  }

  bool running_ = false;
  Clock::time_point start_{};
  Clock::time_point lastReturn_{};
  int64_t queued_ = 0;  // frames written since the device started
  int64_t underruns_ = 0;
  std::vector<double> renderSeconds_;  // from a write's return to the next write
};

}  // namespace

int main(int argc, char** argv) {
  std::string preset = KV2WAV_BENCH_FULL;
  double seconds = 60;
  int cores = 2;
  int load = 0;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--seconds" && more) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--cores" && more) {
      cores = std::atoi(argv[++i]);
    } else if (a == "--load" && more) {
      load = std::atoi(argv[++i]);
    } else if (a == "--device" && more) {
      device = argv[++i];
    } else {
      preset = a;
    }
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < cores; ++c) {
    CPU_SET(c, &set);
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < load; ++i) {
    busy.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!done.load(std::memory_order_relaxed)) {
        x = x + 1;
      }
    });
  }

  kv::tool::PlayRequest request;
  request.loop = true;
  auto program =
      std::make_unique<kv::tool::LiveProgram>(kv::presetio::readFileBytes(preset), request);
  std::unique_ptr<kv::tool::AudioDevice> owned;
  ClockDevice* clock = nullptr;
  if (device.empty()) {
    auto c = std::make_unique<ClockDevice>(static_cast<size_t>(seconds * kRate / kPeriod) + 16);
    clock = c.get();
    owned = std::move(c);
  } else {
    std::string why;
    owned = kv::tool::openAudioDevice(device, kPeriod, why);
    if (!owned) {
      std::fprintf(stderr, "no device %s: %s\n", device.c_str(), why.c_str());
      return 1;
    }
  }
  kv::tool::LiveStream stream(*owned, std::move(program), false);
  const Clock::time_point start = Clock::now();
  stream.start();
  while (since(start) < seconds && !stream.finished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stream.stop();
  done = true;
  for (std::thread& t : busy) {
    t.join();
  }
  const double played = static_cast<double>(stream.rendered()) / kRate;
  std::printf("preset %s, %d cores, %d busy threads, device %s\n", preset.c_str(), cores, load,
              device.empty() ? "clock (4 x 256 frames)" : device.c_str());
  std::printf("played %.1f s in %.1f s: %lld underruns\n", played, since(start),
              static_cast<long long>(owned->underruns()));
  if (clock != nullptr && !clock->renderSeconds().empty()) {
    std::vector<double>& t = clock->renderSeconds();
    std::sort(t.begin(), t.end());
    const auto at = [&](double q) {
      return 1000 *
             t[std::min(t.size() - 1, static_cast<size_t>(q * static_cast<double>(t.size())))];
    };
    std::printf(
        "render per period (%.2f ms of audio): median %.3f ms, 99.9%% %.3f ms, max %.3f ms\n",
        1000 * kPeriod / kRate, at(0.5), at(0.999), 1000 * t.back());
  }
  return 0;
}
