/*
 * Lets the instrument, which renders at 44,100 Hz, play at the host's rate. At that same rate
 * calls go straight through; otherwise begin works out how many instrument frames the host's block
 * covers, events are moved to matching frames, and end converts the result into a ring from which
 * the host's block is filled. hostDone_ and innerDone_ count frames since the reset and tie the
 * two time scales together. Events in a block that covers no instrument frame wait for the next
 * one that does.
 */
#include "rate_converter.h"

#if defined(KV2WAV_PLUGIN_RESAMPLING)
#include <samplerate.h>
#endif

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace kv2wav::plugin {

namespace {

// The input frames libsamplerate's best converter holds back before it
// gives the output they reach, with room for rounding.
constexpr double kConverterDelay = 160.0;

// libsamplerate in IEEE mode, as the tool runs it, whatever the host's
// thread has set (flush-to-zero would change its samples).
class IeeeMode {
 public:
#if defined(__SSE__) || defined(_M_X64)
  IeeeMode() : saved_(_mm_getcsr()) {
    _mm_setcsr(0x1F80);
  }
  ~IeeeMode() {
    // The control register belongs to the host's thread, so its value is put back as soon as the
    // conversion is over.
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#endif
};

// libsamplerate's calls. A build without it (the Windows one, whose
// toolchain has no libsamplerate) plays at 44,100 Hz alone.
#if defined(KV2WAV_PLUGIN_RESAMPLING)
SRC_STATE* newConverter() {
  int error = 0;
  SRC_STATE* converter = src_new(SRC_SINC_BEST_QUALITY, 2, &error);
  if (converter == nullptr) {
    throw std::runtime_error(std::string("cannot resample: ") + src_strerror(error));
  }
  return converter;
}

void deleteConverter(SRC_STATE* converter) {
  src_delete(converter);
}

void resetConverter(SRC_STATE* converter) {
  src_reset(converter);
}

// Interleaved stereo; the output frames made.
long convert(SRC_STATE* converter, float* in, long inFrames, float* out, long outFrames,
             double ratio) {
  // Zeroing the struct leaves end_of_input at 0: the stream goes on, and the converter keeps its
  // unfinished tail for the next call.
  SRC_DATA data{};
  data.data_in = in;
  data.input_frames = inFrames;
  data.data_out = out;
  data.output_frames = outFrames;
  data.src_ratio = ratio;
  const IeeeMode ieee;
  src_process(converter, &data);
  return data.output_frames_gen;
}
#else
SRC_STATE* newConverter() {
  throw std::runtime_error("this build plays at 44100 Hz alone");
}

void deleteConverter(SRC_STATE*) {}

void resetConverter(SRC_STATE*) {}

long convert(SRC_STATE*, float*, long, float*, long, double) {
  return 0;
}
#endif

}  // namespace

RateConverter::RateConverter(Instrument& instrument, double rate, uint32_t maxFrames)
    : instrument_(instrument), rate_(rate) {
  if (rate != kRate) {
    setUp(maxFrames);
  }
  // Comes after setUp, because it resets the converter and fills the ring made there.
  reset();
}

void RateConverter::setUp(uint32_t maxFrames) {
  const double rate = rate_;
  // Written as a negated range so that a NaN rate is refused too.
  if (!(rate >= 8000.0 && rate <= 768000.0)) {
    throw std::runtime_error("cannot play at " + std::to_string(rate) + " Hz");
  }
  src_ = newConverter();
  const double ratio = rate / kRate;
  // At 48000 Hz the ratio is about 1.088, which gives 176 + 2 = 178 host frames.
  latency_ = static_cast<uint32_t>(std::ceil(kConverterDelay * ratio + ratio)) + 2;
  // A block of 512 at 48000 Hz needs at most 471 instrument frames; the two extra leave room for
  // rounding.
  const auto inner = static_cast<size_t>(std::ceil(maxFrames / ratio)) + 2;
  innerLeft_.resize(inner);
  innerRight_.resize(inner);
  interleaved_.resize(2 * inner);
  const auto produced =
      static_cast<size_t>(std::ceil((static_cast<double>(inner) + kConverterDelay) * ratio)) + 64;
  produced_.resize(2 * produced);
  fifo_.resize(2 * (latency_ + maxFrames + produced));
  deferred_.reserve(kMaxDeferred);
}

RateConverter::~RateConverter() {
  if (src_ != nullptr) {
    deleteConverter(src_);
  }
}

void RateConverter::reset() {
  instrument_.reset();
  if (direct()) {
    return;
  }
  resetConverter(src_);
  hostDone_ = 0;
  innerDone_ = 0;
  fifoHead_ = 0;
  // The ring starts with latency_ frames of silence, which fill the host's blocks while the
  // converter still holds its first input back.
  fifoCount_ = latency_;
  std::fill(fifo_.begin(), fifo_.end(), 0.0f);
  deferred_.clear();
  transportDeferred_ = false;
}

// Counted from the reset and not block by block, so rounding does not add up. At 48000 Hz, blocks
// of 512 end at 470, 940 and 1411, so they cover 470, 470 and 471 frames.
int64_t RateConverter::innerAt(int64_t hostFrame) const {
  return static_cast<int64_t>(std::floor(static_cast<double>(hostFrame) * kRate / rate_));
}

// Host frame 256 of the first block at 48000 Hz becomes 235. innerCount_ must be above 0, as the
// callers check, or the upper limit of the clamp would wrap round.
uint32_t RateConverter::inner(uint32_t frame) const {
  const int64_t at = innerAt(hostDone_ + frame) - innerDone_;
  return static_cast<uint32_t>(std::clamp<int64_t>(at, 0, innerCount_ - 1));
}

void RateConverter::defer(const Deferred& d) {
  // Stays within the reserved size, so nothing is allocated; events beyond it are dropped.
  if (deferred_.size() < kMaxDeferred) {
    deferred_.push_back(d);
  }
}

void RateConverter::begin(float* left, float* right, uint32_t frames) {
  if (direct()) {
    instrument_.begin(left, right, frames);
    return;
  }
  left_ = left;
  right_ = right;
  frames_ = frames;
  innerCount_ = static_cast<uint32_t>(innerAt(hostDone_ + frames) - innerDone_);
  // Four frames at 192000 Hz cover 0.9 of an instrument frame, so none is due. The instrument's
  // block is not opened, and end leaves its end out to match.
  if (innerCount_ == 0) {
    return;
  }
  instrument_.begin(innerLeft_.data(), innerRight_.data(), innerCount_);
  // What came in blocks too short for a frame of the instrument's.
  if (transportDeferred_) {
    // Goes before the deferred notes and parameters, whichever came first. Of several transports
    // only the last was kept, as each replaces the one before.
    instrument_.transport(0, deferredTransport_);
    transportDeferred_ = false;
  }
  for (const Deferred& d : deferred_) {
    if (d.midi) {
      instrument_.midi(0, d.bytes, 3);
    } else {
      instrument_.parameter(0, d.index, d.value);
    }
  }
  deferred_.clear();
}

void RateConverter::midi(uint32_t frame, const uint8_t* bytes, uint32_t size) {
  if (direct()) {
    instrument_.midi(frame, bytes, size);
  } else if (size >= 3 && innerCount_ == 0) {
    defer({{bytes[0], bytes[1], bytes[2]}, true, 0, 0});
  } else if (innerCount_ > 0) {
    instrument_.midi(inner(frame), bytes, size);
  }
}

void RateConverter::parameter(uint32_t frame, int32_t index, int32_t value) {
  if (direct()) {
    instrument_.parameter(frame, index, value);
  } else if (innerCount_ == 0) {
    defer({{}, false, index, value});
  } else {
    instrument_.parameter(inner(frame), index, value);
  }
}

void RateConverter::transport(uint32_t frame, const Transport& t) {
  if (direct()) {
    instrument_.transport(frame, t);
  } else if (innerCount_ == 0) {
    deferredTransport_ = t;
    transportDeferred_ = true;
  } else {
    instrument_.transport(inner(frame), t);
  }
}

void RateConverter::end() {
  if (direct()) {
    instrument_.end();
    return;
  }
  if (innerCount_ > 0) {
    instrument_.end();
    for (uint32_t i = 0; i < innerCount_; ++i) {
      interleaved_[2 * i] = innerLeft_[i];
      interleaved_[2 * i + 1] = innerRight_[i];
    }
    const long made =
        convert(src_, interleaved_.data(), static_cast<long>(innerCount_), produced_.data(),
                static_cast<long>(produced_.size() / 2), rate_ / kRate);
    const size_t ring = fifo_.size() / 2;
    // Converted frames go in behind those still waiting, wrapping at the ring's end; if it is full
    // the rest are dropped, so unread frames are not overwritten.
    for (long i = 0; i < made && fifoCount_ < ring; ++i) {
      const size_t at = (fifoHead_ + fifoCount_) % ring;
      fifo_[2 * at] = produced_[2 * static_cast<size_t>(i)];
      fifo_[2 * at + 1] = produced_[2 * static_cast<size_t>(i) + 1];
      ++fifoCount_;
    }
  }
  const size_t ring = fifo_.size() / 2;
  // Runs even when the instrument rendered nothing, since the host's block must be filled from
  // what the ring holds, or with silence once that is used up.
  for (uint32_t i = 0; i < frames_; ++i) {
    if (fifoCount_ == 0) {
      left_[i] = right_[i] = 0.0f;
      continue;
    }
    left_[i] = fifo_[2 * fifoHead_];
    right_[i] = fifo_[2 * fifoHead_ + 1];
    fifoHead_ = (fifoHead_ + 1) % ring;
    --fifoCount_;
  }
  // Moved on last, because inner and begin measure from the block's start. After this innerDone_
  // equals innerAt(hostDone_) again.
  hostDone_ += frames_;
  innerDone_ += innerCount_;
}

}  // namespace kv2wav::plugin
