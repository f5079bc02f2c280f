// The live render: a renderer driven a block at a time by timed events. It
// renders the voice and the effects in the offline render's 200-frame grid,
// so that with no events its frames are those of the offline passes.
#pragma once

#include <cstdint>

#include "engine/synth_engine.h"
#include "kv2wav.h"
#include "preset/preset.h"

namespace kv {

class PresetHandle;
class Renderer;

class LiveRender {
 public:
  // 1, or 0 with reason a KvPlanReason.
  int32_t start(Renderer& renderer, const PresetHandle& handle, const RenderRequest& request);
  int32_t render(Renderer& renderer, const KvLiveEvent* events, int32_t eventCount, int16_t* frames,
                 int32_t frameCount);
  void stop() { running_ = false; }
  // Records a start refused before it reached the renderer.
  void fail(int32_t reason) {
    running_ = false;
    reason_ = reason;
  }
  bool running() const { return running_; }
  int32_t reason() const { return reason_; }
  // 1 with the parameter's current value; 0 without a live render or parameter.
  int32_t parameter(int32_t index, int32_t* value) const;

 private:
  bool valid(const KvLiveEvent* events, int32_t eventCount, int32_t frameCount) const;
  // The voice and the effects over n frames without an event.
  void renderSpan(Renderer& renderer, int16_t* frames, int32_t n);
  void apply(Renderer& renderer, const KvLiveEvent& event);
  void configure(Renderer& renderer);
  void noteOn(Renderer& renderer, int32_t note, int32_t velocity);
  void noteOff(Renderer& renderer, int32_t note);
  void setParameter(Renderer& renderer, int32_t index, int32_t value);

  static constexpr int32_t kMaxHeld = 128;

  Preset preset_;                    // the request applied, with the changes made since
  SynthEngine::CarryOver before_{};  // what the start's configuration found
  SynthEngine::LiveVoice voice_ = SynthEngine::LiveVoice::pattern;
  bool running_ = false;
  int32_t reason_ = KV_PLAN_OK;
  int64_t frames_ = 0;       // output frames since the start
  int64_t voiceFrames_ = 0;  // voice samples rendered: frames_, or one more at half rate
  int16_t ahead_ = 0;        // the voice sample rendered ahead
  bool untouched_ = true;    // nothing rendered and no note since the configuration
  int32_t accentVelocity_ = 100;
  int32_t held_[kMaxHeld] = {};  // keys down, oldest first
  int32_t heldVelocity_[kMaxHeld] = {};
  int32_t heldCount_ = 0;
};

}  // namespace kv
