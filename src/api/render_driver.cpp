#include "api/render_driver.h"

#include <limits>
#include <new>

#include "api/preset_handle.h"
#include "api/render_pipeline.h"
#include "base/intmath.h"
#include "base/timebase.h"
#include "effects/effects_unit.h"
#include "engine/renderer.h"
#include "engine/synth_engine.h"
#include "platform/float_mode.h"
#include "preset/preset.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

constexpr int32_t kReleasePassTicks = 2000;
constexpr int32_t kFadeOutFrames = 220;
constexpr int32_t kFadeInFrames = 24;
constexpr double kNormalisePeak = 32512.0;
constexpr int kLowestNote = 0;
constexpr int kHighestNote = 72;
constexpr int kTopOctaveStart = 61;

int16_t channel0(uint32_t frame) {
  return static_cast<int16_t>(static_cast<uint16_t>(frame));
}
int16_t channel1(uint32_t frame) {
  return static_cast<int16_t>(static_cast<uint16_t>(frame >> 16));
}
// Wraps instead of clamping: 32768 is stored as -32768.
uint32_t packFrame(int32_t s0, int32_t s1) {
  return static_cast<uint32_t>(wrapU16(s0)) | (static_cast<uint32_t>(wrapU16(s1)) << 16);
}
uint32_t scaleFrame(uint32_t frame, double g) {
  return packFrame(truncToInt(channel0(frame) * g), truncToInt(channel1(frame) * g));
}

// Mathematical n mod 12, 0..11.
int64_t modOctave(int64_t n) {
  // The remainder takes the sign of n: -2 % 12 is -2, which is raised to 10.
  const int64_t r = n % 12;
  return r < 0 ? r + 12 : r;
}

// Moves every step note by d semitones and folds the result into 0..72: a
// note below 0 rises by octaves into 0..11, one above 72 falls into 61..72.
void transposeNotes(Preset& preset, int64_t d) {
  for (int16_t& entry : preset.notes) {
    // Negative entries must stay negative: shifted by 3, a -1 would turn into note 2.
    if (entry < 0) {
      continue;
    }
    int64_t n = entry + d;
    if (n < kLowestNote) {
      n = modOctave(n);
    } else if (n > kHighestNote) {
      // 75 becomes 61 + (14 mod 12) = 63, one octave lower.
      n = kTopOctaveStart + modOctave(n - kTopOctaveStart);
    }
    entry = static_cast<int16_t>(n);
  }
}

// Lowers minimum and raises maximum to the samples of both channels.
void trackPeaks(const uint32_t* frames, int32_t count, int32_t& minimum, int32_t& maximum) {
  int32_t i = 0;
#if defined(__SSE2__)
  __m128i low = _mm_set1_epi16(static_cast<int16_t>(minimum));
  __m128i high = _mm_set1_epi16(static_cast<int16_t>(maximum));
  // Both channels share one pair of bounds, so the eight lanes need no sorting by channel. Up to
  // three leftover frames go through the scalar loop below.
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + i));
    low = _mm_min_epi16(low, v);
    high = _mm_max_epi16(high, v);
  }
  alignas(16) int16_t lows[8];
  alignas(16) int16_t highs[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  for (int j = 0; j < 8; ++j) {
    minimum = lows[j] < minimum ? lows[j] : minimum;
    maximum = highs[j] > maximum ? highs[j] : maximum;
  }
#endif
  for (; i < count; ++i) {
    const int32_t s0 = channel0(frames[i]), s1 = channel1(frames[i]);
    const int32_t lo = s0 < s1 ? s0 : s1;
    const int32_t hi = s0 > s1 ? s0 : s1;
    minimum = lo < minimum ? lo : minimum;
    maximum = hi > maximum ? hi : maximum;
  }
}

// scaleFrame on count frames. The SSE2 truncation gives what truncToInt does
// for every double, INT32_MIN outside the int32 range and for NaN.
void scaleFrames(uint32_t* frames, int32_t count, double g) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128d factor = _mm_set1_pd(g);
  for (; i + 2 <= count; i += 2) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(frames + i));
    // Pairing a sample with itself puts it in the upper half of a 32-bit lane; the arithmetic
    // shift brings it down with its sign.
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);  // 4 samples
    const __m128i a = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(wide), factor));
    const __m128i b = _mm_cvttpd_epi32(
        _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(wide, _MM_SHUFFLE(1, 0, 3, 2))), factor));
    // Low 16 bits of each, sign-extended so that the saturating pack keeps them.
    const __m128i both = _mm_unpacklo_epi64(a, b);
    // 40000 becomes -25536, as in packFrame, where the pack alone would clamp it to 32767.
    const __m128i wrapped = _mm_srai_epi32(_mm_slli_epi32(both, 16), 16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frames + i), _mm_packs_epi32(wrapped, wrapped));
  }
#endif
  for (; i < count; ++i) {
    frames[i] = scaleFrame(frames[i], g);
  }
}

void normalise(uint32_t* frames, int32_t count, int32_t minimum, int32_t maximum) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // A minimum of -32768 negates to 32768 and wraps back to -32768. That makes f2 negative, so the
  // buffer is left as it is.
  const int16_t m = wrap16(-static_cast<int64_t>(minimum));
  const double f1 = maximum == 0 ? kInfinity : kNormalisePeak / maximum;
  const double f2 = m == 0 ? kInfinity : kNormalisePeak / m;
  // The smaller gain wins, so neither side passes the target peak: maximum 8128 allows 4, minimum
  // -16256 allows 2, and 2 is used. Only gains above 1 are applied, so this never makes a render
  // quieter.
  const double factor = f1 < f2 ? f1 : f2;
  // An infinite factor means every sample is 0, which no factor changes.
  if (!(factor > 1.0) || factor == kInfinity) {
    return;
  }
  scaleFrames(frames, count, factor);
}

void fade(uint32_t* frames, int32_t count) {
  double g = 1.0;
  // The start index is valid only for count >= kFadeOutFrames, which the caller checks. The gain
  // falls by 1/220 per frame.
  for (int32_t i = count - kFadeOutFrames; i < count; ++i) {
    frames[i] = scaleFrame(frames[i], g);
    g -= 0.004545454545454545;
    if (g < 0.0) {
      g = 0.0;
    }
  }
  // g is deliberately carried over: it leaves the fade-out at about 0 and climbs by 1/24 per
  // frame, so the buffer begins as quietly as it ends.
  for (int32_t i = 0; i < kFadeInFrames; ++i) {
    frames[i] = scaleFrame(frames[i], g);
    g += 0.041666666666666664;
    if (g > 1.0) {
      g = 1.0;
    }
  }
}

// Passes the frame count covers: the stored count, 0 meaning 1; a release
// pass comes on top.
int32_t countedPasses(const Preset& preset) {
  return preset.repeatCount == 0 ? 1 : preset.repeatCount;
}

}  // namespace

void clearRenderOutputs(RenderRequest& request) {
  request.samples = nullptr;
  request.sampleCount = 0;
}

void applyRequest(Preset& preset, const Preset& stored, const RenderRequest& request) {
  if (request.key >= 0) {
    preset.key = wrap16(request.key);
  }
  if (request.tempo >= 0) {
    preset.tempo = wrap16(request.tempo);
  }
  // The key as the request gives it, before its low 16 bits are stored.
  const int32_t key = request.key >= 0 ? request.key : stored.key;
  if (request.sequenceBars == 0) {
    preset.sequenceOff = 1;
  } else if (stored.sequenceOff == 0 && key > 0) {
    // Stored key 5 and requested key 8 raise the notes by 3; without a requested key the shift is
    // 0.
    transposeNotes(preset, static_cast<int64_t>(preset.key) - stored.key);
  }
  preset.deriveSequenceOn();
}

// Tempo 120 gives about 44.1 samples per tick, 60 about 88.2. Callers must refuse tempos of 0 or
// below first.
double samplesPerTickAt(int16_t tempo) {
  return 44.1 / (tempo * 0.008333333333333333);
}

RenderLength renderLength(const Preset& preset, double perTick, uint32_t passLength) {
  const int32_t passes = countedPasses(preset);
  int64_t tailTicks = preset.tailTicks;
  if (preset.renderOptions & kRenderAddDelay) {
    tailTicks += preset.effects.fxDelay;
  }
  if (preset.renderOptions & kRenderReleasePass) {
    tailTicks += kReleasePassTicks;
  }
  // A tail below 0 ticks wraps to 2^32 - 65536 ticks or more, beyond the
  // limit at any tempo: that is the negative length.
  const uint32_t t = static_cast<uint32_t>(tailTicks);
  const double tailFrames = static_cast<double>(t) * perTick;
  if (!(tailFrames >= 0.0 && tailFrames <= static_cast<double>(kMaxRenderFrames))) {
    return {-1, tailTicks < 0 ? RenderLength::Fault::negative : RenderLength::Fault::tooLong};
  }
  const int64_t frames = truncToInt(tailFrames) + static_cast<int64_t>(passes) * passLength;
  if (frames < 0) {
    return {-1, RenderLength::Fault::negative};
  }
  if (frames > kMaxRenderFrames) {
    return {-1, RenderLength::Fault::tooLong};
  }
  return {frames, RenderLength::Fault::none};
}

void RenderStream::setup(const Preset& preset, SynthEngine* engineIn, EffectsUnit* effectsIn) {
  engine = engineIn;
  effects = effectsIn;
  const int32_t passes = countedPasses(preset);
  const bool releasePass = (preset.renderOptions & kRenderReleasePass) != 0;
  // The release pass included.
  const int32_t handed = releasePass ? wrap32(static_cast<int64_t>(passes) + 1) : passes;
  framesTotal = framesLeft = static_cast<int32_t>(
      renderLength(preset, engine->samplesPerTick(), engine->passLength()).frames);
  engine->play(static_cast<uint32_t>(handed), releasePass);
}

int32_t RenderStream::pullVoice(int32_t maximum) {
  int32_t n = maximum;
  // The last block is cut to the frames left, so rendering cannot run past the total the buffer
  // was sized for.
  if (maximum > framesLeft) {
    if (framesLeft <= 0) {
      return 0;
    }
    n = framesLeft;
  }
  framesLeft -= n;
  engine->render(static_cast<uint32_t>(n));
  return n;
}

int32_t RenderStream::pull(uint32_t* destination, int32_t maximum) {
  const int32_t n = pullVoice(maximum);
  // The whole block is rendered first: every sample of it reaches the
  // effects unit with the step level the block left.
  if (n != 0) {
    effects->processBlock(engine->output(), n, engine->stepLevel(), destination);
  }
  return n;
}

int RenderJob::fail() {
  clearRenderOutputs(*request_);
  handle_->recordSamples(nullptr, 0);
  handle_->loadError = KV2WAV_RENDER_FAILED;
  *handle_->preset = saved_;
  return 0;
}

int RenderJob::begin(Renderer& renderer, PresetHandle& handle, RenderRequest& request) {
  handle_ = &handle;
  request_ = &request;
  stream_ = RenderStream{};
  buffer_ = out_ = nullptr;
  peaks_ = false;
  minimum_ = 32767;
  maximum_ = -32767;
  done_ = 0;
  if (handle.loadResult == 0 || handle.preset == nullptr) {
    clearRenderOutputs(request);
    return 0;
  }
  Preset& preset = *handle.preset;
  saved_ = preset;

  applyRequest(preset, saved_, request);
  if (request.key < 0) {
    request.key = saved_.key;
  }
  if (request.tempo < 0) {
    request.tempo = saved_.tempo;
  }

  uint32_t flags = request.flags & ~(KV2WAV_FLAG_RELEASE_PASS | KV2WAV_FLAG_SEQUENCE);
  if (preset.renderOptions & kRenderReleasePass) {
    flags |= KV2WAV_FLAG_RELEASE_PASS;
  }
  if (saved_.sequenceOff == 0) {
    flags |= KV2WAV_FLAG_SEQUENCE;
  }
  request.flags = flags;

  // A tempo of 0 or below has no tick length; nothing is configured for it.
  if (preset.tempo <= 0 || !renderer.ready()) {
    return fail();
  }
  SynthEngine& engine = renderer.engine;
  // A render that configures ends the last load's report.
  lastLoadError = KV2WAV_LOAD_OK;
  const DerivedSettings derived = engine.configure(preset, samplesPerTickAt(preset.tempo));
  if (request.sequenceBars != 0) {
    request.sequenceBars = preset.sequenceOff != 0 ? -1 : derived.barCount;
  }

  stream_.setup(preset, &engine, &renderer.effects);

  handle.recordSamples(nullptr, 0);
  if (stream_.framesTotal < 0) {
    return fail();
  }
  const int32_t total = stream_.framesTotal;
  buffer_ = new (std::nothrow) uint32_t[static_cast<size_t>(total)];
  if (buffer_ == nullptr) {
    return fail();
  }
  request.samples = buffer_;
  handle.recordSamples(buffer_, total);
  request.sampleCount = 2 * total;
  out_ = buffer_;
  peaks_ = (preset.renderOptions & kRenderNormalise) != 0;
  return 1;
}

bool RenderJob::took(int32_t n) {
  if (n == 0) {
    return false;
  }
  if (request_->progress != nullptr) {
    done_ += n;
    FloatModeGuard::asCaller(
        [&] { request_->progress(request_->userData, done_, stream_.framesTotal); });
  }
  if (peaks_) {
    trackPeaks(out_, n, minimum_, maximum_);
  }
  out_ += n;
  return n == kPullFrames;
}

void RenderJob::finish() {
  const int32_t total = stream_.framesTotal;
  if (peaks_) {
    normalise(buffer_, total, minimum_, maximum_);
  }
  if ((handle_->preset->renderOptions & kRenderFades) && total >= kFadeOutFrames) {
    fade(buffer_, total);
  }
  *handle_->preset = saved_;
}

int runRenderDriver(Renderer& renderer, PresetHandle& handle, RenderRequest& request,
                    int32_t threads) {
  RenderJob job;
  if (job.begin(renderer, handle, request) == 0) {
    return 0;
  }
  RenderStream& stream = job.stream();
  // With the effects bypassed the effects unit's share is too small to pay
  // for the hand-over.
  VoicePipeline pipeline;
  const bool pipelined = threads >= 2 && !renderer.effects.bypassed() && pipeline.start(stream);
  // A third thread takes the buffer's page faults off the effects unit's.
  FramePrefault pages;
  if (pipelined && threads >= 3) {
    pages.start(job.buffer(), stream.framesTotal);
  }
  // At most the frames left, which the buffer holds.
  while (job.took(pipelined ? pipeline.pull(job.out()) : stream.pull(job.out(), kPullFrames))) {
  }
  job.finish();
  return 1;
}

}  // namespace kv
