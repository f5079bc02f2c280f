// Headless hosts of the built plugins, one per format, driven the same way:
// MIDI, parameter changes and the transport at exact frames, a block size of
// the caller's, the state saved and loaded as the format's hosts do.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvtest::plugin {

// Allocations made while a host is inside the plugin's process call
// (alloc_counter.cpp counts them).
inline std::atomic<bool> insideProcess{false};
inline std::atomic<uint64_t> allocationsInProcess{0};

struct HostEvent {
  enum Kind { midi, parameter, preset } kind;
  int64_t frame;  // since the start of the take
  uint8_t bytes[3] = {};
  uint32_t index = 0;  // parameter
  double value = 0;
  std::string path;  // a preset file for the host's "load preset file"
};

inline HostEvent midiAt(int64_t frame, uint8_t status, uint8_t data1, uint8_t data2) {
  HostEvent e{HostEvent::midi, frame, {status, data1, data2}, 0, 0, {}};
  return e;
}
inline HostEvent presetFileAt(int64_t frame, const std::string& path) {
  HostEvent e{HostEvent::preset, frame, {}, 0, 0, path};
  return e;
}
inline HostEvent parameterAt(int64_t frame, uint32_t index, double value) {
  HostEvent e{HostEvent::parameter, frame, {}, 0, 0, {}};
  e.index = index;
  e.value = value;
  return e;
}

// The host's transport for a block: rolling at a fixed tempo in 4/4 from
// startBeat beats after bar 1 at frame 0 of the take, or stopped.
struct Transport {
  bool playing = false;
  double tempo = 120;
  int64_t frame = 0;  // of the block's start, since the take's
  double startBeat = 0;
  int64_t stopAt = -1;  // the first block from this frame on stops it

  double beat() const { return startBeat + static_cast<double>(frame) * tempo / 60.0 / 44100.0; }
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // The state as the format's host would store it, as the plugin's blob.
  virtual std::vector<uint8_t> saveState() = 0;
  // false when the plugin refuses it.
  virtual bool loadState(const std::vector<uint8_t>& blob) = 0;
  // One block; events in frame order, their frames inside the block.
  virtual void process(float* left, float* right, uint32_t frames,
                       const std::vector<HostEvent>& events, const Transport& transport) = 0;
  // Whether the format has a host path for a preset file (HostEvent::preset).
  virtual bool loadsFiles() const = 0;
  // The latency the plugin reports, in frames (LV2: after a block).
  virtual uint32_t latency() const = 0;
};

// An LV2 instance that an editor reaches as an LV2 host gives it: the
// instance's handle (instance-access) and its extension data (data-access);
// the editor's port writes and atoms go into the next block.
class Lv2Instance : public PluginHost {
 public:
  virtual void* handle() = 0;
  // The host's URID map (an LV2_URID_Map), which the editor shares.
  virtual void* uridMap() = 0;
  using DataAccess = const void* (*)(const char* uri);
  virtual DataAccess dataAccess() = 0;
  virtual void writeControl(uint32_t port, float value) = 0;
  // An atom with its header, for the event input port.
  virtual void sendAtom(const void* atom, uint32_t size) = 0;
};
std::unique_ptr<Lv2Instance> openLv2Instance(const std::string& bundle, double rate = 44100);

// kv2wav.clap loaded with dlopen, activated at this rate for blocks of up to 4096 frames.
std::unique_ptr<PluginHost> openClap(const std::string& file, double rate = 44100);
// kv2wav.lv2 loaded with lilv, instantiated at this rate.
std::unique_ptr<PluginHost> openLv2(const std::string& bundle, double rate = 44100);

struct Take {
  std::vector<float> left, right;
};

// frames frames in blocks of block frames (below 0: sizes from a generator
// seeded with -block), the events at their frames since the start.
Take play(PluginHost& host, std::vector<HostEvent> events, int64_t frames, int32_t block,
          Transport transport);

// Base64 as DPF stores its states in LV2.
std::string base64(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> unbase64(const std::string& text);

}  // namespace kvtest::plugin
