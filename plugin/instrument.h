// One plugin instance, whatever the format: MIDI in, stereo out at 44,100
// Hz, one renderer and one preset. The format's entry points call the main
// thread's side for state, presets and parameter values, and drive the audio
// thread's side a block at a time: begin, the block's events in the order of
// their frames, end.
//
// Parameters: indexes 0 .. kvParameterCount() - 1 are the live parameters,
// then the mode. Changes from the host go into the preset the state saves.
//
// Real time: begin, the events and end allocate nothing, take no lock and
// touch no file. A preset is prepared on the caller's thread with a renderer
// of its own and handed to the audio thread through one atomic slot; the one
// it replaces comes back through another and is freed by collect().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kv2wav.h"
#include "main_lock.h"
#include "plugin_state.h"

namespace kv2wav::plugin {

class Program;

constexpr double kRate = 44100.0;

// What the host's transport says at a frame.
struct Transport {
  bool playing = false;
  double tempo = 0;        // beats a minute; 0 or below: not known
  double beatInBar = -1;   // beats since the bar line; below 0: not known
  double beatsPerBar = 4;  // in the same beats
};

struct ParameterInfo {
  std::string name;  // the preset field's path, or "mode"
  std::string unit;
  int32_t minimum, maximum, defaultValue;
};

class Instrument {
 public:
  // The initial preset is a fresh preset record. std::bad_alloc, or
  // std::runtime_error when the library refuses it.
  Instrument();
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  static int32_t parameterCount();
  static int32_t modeParameter();
  static ParameterInfo parameterInfo(int32_t index);
  // "preset", "note", "pattern"
  static const char* modeName(int32_t value);

  // Main thread, or an editor's thread: these take turns on a lock that the
  // audio thread never takes. A state refused (the reason in *reason) keeps
  // the preset.
  bool loadState(const uint8_t* bytes, size_t size, std::string* reason);
  bool loadFile(const std::string& path, std::string* reason);
  std::vector<uint8_t> saveState() const;
  // Any thread: counts the loads, so that an editor sees a new preset.
  uint32_t loads() const { return loads_.load(std::memory_order_acquire); }
  // Any thread: how far the pattern has played, in frames at 44,100 Hz since
  // its start, and at what tempo; -1 while no pattern plays.
  int64_t patternFrames() const { return patternShown_.load(std::memory_order_relaxed); }
  int32_t patternTempo() const { return tempoShown_.load(std::memory_order_relaxed); }
  // Any thread; a change made outside the audio thread applies at the start
  // of the next block.
  int32_t value(int32_t index) const;
  void setValue(int32_t index, int32_t value);
  void collect();

  // Audio thread. frames at most as many as the host's largest block.
  void begin(float* left, float* right, uint32_t frames);
  void midi(uint32_t frame, const uint8_t* bytes, uint32_t size);
  void parameter(uint32_t frame, int32_t index, int32_t value);
  void transport(uint32_t frame, const Transport& transport);
  void end();
  // Silence and a pattern that waits for the transport again, as after a load.
  void reset();

 private:
  static constexpr uint32_t kScratchFrames = 1024;
  static constexpr uint32_t kMaxEvents = 512;

  Mode modeOf(int32_t value) const;
  void take(Program* program);
  void queue(int32_t type, int32_t data1, int32_t data2);
  void queueChanges();
  void renderTo(uint32_t frame);
  void startPattern();
  // The pattern's start at the next bar line.
  void schedulePattern();
  void enter(Mode mode);
  void publish(const Program& program);

  void collectLocked();

  // Main thread's
  mutable MainLock mainLock_;
  Program* latest_;
  std::atomic<uint32_t> loads_{0};
  std::atomic<int64_t> patternShown_{-1};
  std::atomic<int32_t> tempoShown_{0};
  // Handed over
  std::atomic<Program*> pending_{nullptr};
  std::atomic<Program*> retired_{nullptr};
  std::unique_ptr<std::atomic<int32_t>[]> values_;
  // Audio thread's
  Program* current_;
  std::vector<int32_t> applied_;  // what the live render has
  Mode mode_ = Mode::note;        // the mode playing
  bool playing_ = false;          // the transport, as last told
  Transport last_;                // as last told,
  int64_t lastAt_ = 0;            // at this frame of the block (before it: below 0)
  int64_t startIn_ = -1;          // frames from the block's start to the pattern's, or -1
  int32_t patternTempo_ = -1;
  int64_t patternDone_ = -1;    // frames the pattern has played, or -1
  std::vector<uint32_t> held_;  // per note: when it was pressed, 0 when up
  uint32_t pressCount_ = 0;
  float* left_ = nullptr;
  float* right_ = nullptr;
  uint32_t frames_ = 0;
  uint32_t done_ = 0;
  std::vector<KvLiveEvent> events_;
  std::vector<int16_t> scratch_;
};

}  // namespace kv2wav::plugin
