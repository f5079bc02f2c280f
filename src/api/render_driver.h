// The render driver: one whole own render of a handle's preset, pulled
// through a RenderStream in blocks of 200 frames.
#pragma once

#include <cstdint>

#include "kv2wav.h"
#include "preset/preset.h"

namespace kv {

class EffectsUnit;
class PresetHandle;
class Renderer;
class SynthEngine;

constexpr int32_t kPullFrames = 200;
// Frames of the largest render: its byte size still fits a signed 32-bit
// integer, the same limit on every platform.
constexpr int64_t kMaxRenderFrames = 0x1FFFFFFF;

// Pulls stereo frames out of the engine and the effects unit.
class RenderStream {
 public:
  // Hands the engine the passes of the configured preset and takes its
  // renderLength as framesTotal (and framesLeft), -1 when it has none.
  void setup(const Preset& preset, SynthEngine* engineIn, EffectsUnit* effectsIn);
  // Up to maximum (at most kPullFrames) frames into destination; 0 when the
  // render is complete.
  int32_t pull(uint32_t* destination, int32_t maximum);
  // pull's voice alone: the engine's next block of that many samples into its
  // outputBuffer, for the effects unit to take.
  int32_t pullVoice(int32_t maximum);

  SynthEngine* engine = nullptr;
  EffectsUnit* effects = nullptr;
  int32_t framesTotal = 0;
  int32_t framesLeft = 0;
};

// What every failed render leaves in the request: no samples.
void clearRenderOutputs(RenderRequest& request);

// The preset as a render of the request plays it: the request's key, tempo
// and sequence switch applied to a copy of the stored preset.
void applyRequest(Preset& preset, const Preset& stored, const RenderRequest& request);
// Output samples per tick at a (positive) tempo.
double samplesPerTickAt(int16_t tempo);
// The frames of a render, or -1 and why it has none.
struct RenderLength {
  enum class Fault { none, negative, tooLong };
  int64_t frames = -1;
  Fault fault = Fault::none;
};
// Length of a render of the applied preset: its passes of passLength, then its
// tail ticks, the echo delay (renderOptions bit 0) and a release pass (bit 1)
// at perTick. No frames when the count lies outside 0..kMaxRenderFrames.
RenderLength renderLength(const Preset& preset, double perTick, uint32_t passLength);

// One own render of the handle's preset on the renderer, as the request asks. 1 success;
// 0 for a handle without a preset, and 0 with loadError 3 when the tempo is not positive,
// the renderer is not ready or the frames cannot be held. Every render past the first check
// releases the handle's previous buffer: a host must not use a buffer once it renders again on
// that handle. The preset is always left as it was; after a 0 the request's samples is null and
// its sampleCount 0.
// With threads 2 or more the voice renders on a worker thread while the effects unit runs on this
// one (where the effects are on), with the same frames.
// One own render in steps, for the drivers that interleave several: begin
// configures and plans it; each block is pulled through stream() into out()
// and handed to took; finish applies the peaks and fades and restores the
// stored preset. begin's 0 is runRenderDriver's, and then nothing else is called;
// a job may begin again once it has finished or failed.
class RenderJob {
 public:
  RenderJob() = default;
  RenderJob(const RenderJob&) = delete;
  RenderJob& operator=(const RenderJob&) = delete;

  int begin(Renderer& renderer, PresetHandle& handle, RenderRequest& request);
  RenderStream& stream() { return stream_; }
  uint32_t* buffer() { return buffer_; }
  // Where the next block's frames go.
  uint32_t* out() { return out_; }
  // Counts a block of n frames written at out(): false once the render is complete.
  bool took(int32_t n);
  void finish();

 private:
  int fail();

  PresetHandle* handle_ = nullptr;
  RenderRequest* request_ = nullptr;
  Preset saved_;
  RenderStream stream_;
  uint32_t* buffer_ = nullptr;
  uint32_t* out_ = nullptr;
  bool peaks_ = false;
  int32_t minimum_ = 32767;
  int32_t maximum_ = -32767;
  int32_t done_ = 0;
};

int runRenderDriver(Renderer& renderer, PresetHandle& handle, RenderRequest& request,
                    int32_t threads = 1);

}  // namespace kv
