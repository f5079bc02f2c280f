// The instrument at the host's sample rate. At 44,100 Hz the calls go
// straight to the instrument. At another rate the instrument renders at
// 44,100 Hz the frames up to the host block's end and libsamplerate's
// streaming interface (the best sinc converter, as `kv2wav render --rate`
// uses) resamples them; the output runs a fixed latency behind, which the
// plugin reports, so that it is the tool's `--rate` render of the same notes
// delayed by latency() frames. Events move to the instrument's frame at
// their time.
//
// Made and reset off the audio thread (it allocates); the block calls follow
// the instrument's rules.
#pragma once

#include <cstdint>
#include <vector>

#include "instrument.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace kv2wav::plugin {

class RateConverter {
 public:
  // At most maxFrames frames a block; std::runtime_error when libsamplerate
  // refuses the rate.
  RateConverter(Instrument& instrument, double rate, uint32_t maxFrames);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  uint32_t latency() const { return latency_; }
  // The instrument's reset, and the converter's.
  void reset();

  void begin(float* left, float* right, uint32_t frames);
  void midi(uint32_t frame, const uint8_t* bytes, uint32_t size);
  void parameter(uint32_t frame, int32_t index, int32_t value);
  void transport(uint32_t frame, const Transport& transport);
  void end();

 private:
  struct Deferred {
    uint8_t bytes[3];
    bool midi;
    int32_t index, value;
  };
  static constexpr size_t kMaxDeferred = 256;

  void setUp(uint32_t maxFrames);
  bool direct() const { return src_ == nullptr; }
  int64_t innerAt(int64_t hostFrame) const;
  uint32_t inner(uint32_t frame) const;
  void defer(const Deferred& d);

  Instrument& instrument_;
  double rate_;
  SRC_STATE* src_ = nullptr;
  uint32_t latency_ = 0;
  int64_t hostDone_ = 0;   // host frames before this block
  int64_t innerDone_ = 0;  // instrument frames before this block
  uint32_t innerCount_ = 0;
  float* left_ = nullptr;
  float* right_ = nullptr;
  uint32_t frames_ = 0;
  std::vector<float> innerLeft_, innerRight_, interleaved_, produced_;
  std::vector<float> fifo_;  // interleaved frames, a ring
  size_t fifoHead_ = 0, fifoCount_ = 0;
  std::vector<Deferred> deferred_;
  Transport deferredTransport_;
  bool transportDeferred_ = false;
};

}  // namespace kv2wav::plugin
