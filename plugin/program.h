// A preset ready to play: its handle, a renderer of its own and what the
// plugin reads from the preset. Made and read off the audio thread; only the
// audio thread starts, renders and stops it once it is handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kv2wav.hpp"
#include "plugin_state.h"

namespace kv2wav::plugin {

class Program {
 public:
  // The preset of a state blob; std::runtime_error with the reason the user
  // reads when it cannot play.
  static std::unique_ptr<Program> fromState(const uint8_t* bytes, size_t size);

  const State& state() const { return state_; }
  bool sequence() const { return sequence_; }
  int32_t key() const { return key_; }      // the preset's own, in its numbering
  int32_t tempo() const { return tempo_; }  // the preset's own, as a render reads it
  // The live parameter's value as a start sets it.
  int32_t startValue(int32_t index) const { return start_[static_cast<size_t>(index)]; }
  // Its value as loaded: the start's, the accent velocity's from the settings.
  int32_t storedValue(int32_t index) const;
  // The state with these live parameter values written into the preset and
  // these settings.
  std::vector<uint8_t> stateWith(const std::vector<int32_t>& values,
                                 const Settings& settings) const;

  // Audio thread. key and tempo as RenderRequest takes them (-1: the preset's).
  bool start(bool pattern, int32_t key, int32_t tempo) noexcept;
  void stop() noexcept;
  bool running() const noexcept { return running_; }
  bool render(const KvLiveEvent* events, int32_t count, int16_t* frames, int32_t n) noexcept;

 private:
  Program(State state, Preset preset);

  State state_;
  Preset preset_;
  Renderer renderer_;
  bool sequence_ = false;
  int32_t key_ = 0;
  int32_t tempo_ = 120;
  std::vector<int32_t> start_;
  bool running_ = false;
};

}  // namespace kv2wav::plugin
