#include "api/render_driver.h"

#include <cstring>
#include <limits>
#include <new>

#include "api/preset_handle.h"
#include "base/intmath.h"
#include "base/timebase.h"
#include "effects/effects_unit.h"
#include "engine/renderer.h"
#include "engine/synth_engine.h"
#include "platform/float_mode.h"
#include "preset/preset.h"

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
uint32_t packFrame(int32_t s0, int32_t s1) {
  return static_cast<uint32_t>(wrapU16(s0)) | (static_cast<uint32_t>(wrapU16(s1)) << 16);
}
uint32_t scaleFrame(uint32_t frame, double g) {
  return packFrame(truncToInt(channel0(frame) * g), truncToInt(channel1(frame) * g));
}

// Mathematical n mod 12, 0..11.
int64_t modOctave(int64_t n) {
  const int64_t r = n % 12;
  return r < 0 ? r + 12 : r;
}

// Moves every step note by d semitones and folds the result into 0..72: a
// note below 0 rises by octaves into 0..11, one above 72 falls into 61..72.
void transposeNotes(Preset& preset, int64_t d) {
  for (int16_t& entry : preset.notes) {
    if (entry < 0) {
      continue;
    }
    int64_t n = entry + d;
    if (n < kLowestNote) {
      n = modOctave(n);
    } else if (n > kHighestNote) {
      n = kTopOctaveStart + modOctave(n - kTopOctaveStart);
    }
    entry = static_cast<int16_t>(n);
  }
}

void normalise(uint32_t* frames, int32_t count, int32_t minimum, int32_t maximum) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const int16_t m = wrap16(-static_cast<int64_t>(minimum));
  const double f1 = maximum == 0 ? kInfinity : kNormalisePeak / maximum;
  const double f2 = m == 0 ? kInfinity : kNormalisePeak / m;
  const double factor = f1 < f2 ? f1 : f2;
  // An infinite factor means every sample is 0, which no factor changes.
  if (!(factor > 1.0) || factor == kInfinity) {
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    frames[i] = scaleFrame(frames[i], factor);
  }
}

void fade(uint32_t* frames, int32_t count) {
  double g = 1.0;
  for (int32_t i = count - kFadeOutFrames; i < count; ++i) {
    frames[i] = scaleFrame(frames[i], g);
    g -= 0.004545454545454545;
    if (g < 0.0) {
      g = 0.0;
    }
  }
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
    transposeNotes(preset, static_cast<int64_t>(preset.key) - stored.key);
  }
  preset.deriveSequenceOn();
}

double samplesPerTickAt(int16_t tempo) {
  return 44.1 / (tempo * 0.008333333333333333);
}

int64_t renderFrames(const Preset& preset, double perTick, uint32_t passLength) {
  const int32_t passes = countedPasses(preset);
  uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(preset.tailTicks));
  if (preset.renderOptions & kRenderAddDelay) {
    t += static_cast<uint32_t>(static_cast<int32_t>(preset.effects.fxDelay));
  }
  if (preset.renderOptions & kRenderReleasePass) {
    t += kReleasePassTicks;
  }
  const double tailFrames = static_cast<double>(t) * perTick;
  int64_t frames = -1;
  if (tailFrames >= 0.0 && tailFrames <= static_cast<double>(kMaxRenderFrames)) {
    frames = truncToInt(tailFrames) + static_cast<int64_t>(passes) * passLength;
  }
  return frames < 0 || frames > kMaxRenderFrames ? -1 : frames;
}

void RenderStream::setup(const Preset& preset, SynthEngine* engineIn, EffectsUnit* effectsIn) {
  engine = engineIn;
  effects = effectsIn;
  const int32_t passes = countedPasses(preset);
  int32_t handed = passes;  // release pass included
  if (preset.renderOptions & kRenderReleasePass) {
    handed = wrap32(static_cast<int64_t>(passes) + 1);
    engine->tailPass = 1;
  }
  framesTotal = framesLeft =
      static_cast<int32_t>(renderFrames(preset, engine->samplesPerTick, engine->passLength));
  engine->passesLeft = static_cast<uint32_t>(handed);
}

int32_t RenderStream::pull(uint32_t* destination, int32_t maximum) {
  int32_t n = maximum;
  if (maximum > framesLeft) {
    if (framesLeft <= 0) {
      return 0;
    }
    n = framesLeft;
  }
  framesLeft -= n;
  engine->render(static_cast<uint32_t>(n));
  // The whole block is rendered first: every sample of it reaches the
  // effects unit with the step level the block left.
  effects->processBlock(engine->outputBuffer, n, engine->stepLevel, destination);
  return n;
}

int runRenderDriver(Renderer& renderer, PresetHandle& handle, RenderRequest& request) {
  if (handle.loadResult == 0 || handle.preset == nullptr) {
    clearRenderOutputs(request);
    return 0;
  }
  Preset& preset = *handle.preset;
  const Preset saved = preset;
  auto fail = [&]() {
    clearRenderOutputs(request);
    handle.recordSamples(nullptr, 0);
    handle.loadError = KV2WAV_RENDER_FAILED;
    preset = saved;
    return 0;
  };

  applyRequest(preset, saved, request);
  if (request.key < 0) {
    request.key = saved.key;
  }
  if (request.tempo < 0) {
    request.tempo = saved.tempo;
  }

  uint32_t flags = request.flags & ~(KV2WAV_FLAG_RELEASE_PASS | KV2WAV_FLAG_SEQUENCE);
  if (preset.renderOptions & kRenderReleasePass) {
    flags |= KV2WAV_FLAG_RELEASE_PASS;
  }
  if (saved.sequenceOff == 0) {
    flags |= KV2WAV_FLAG_SEQUENCE;
  }
  request.flags = flags;

  // A tempo of 0 or below has no tick length; nothing is configured for it.
  if (preset.tempo <= 0) {
    return fail();
  }
  SynthEngine& engine = renderer.engine;
  engine.configure(preset, samplesPerTickAt(preset.tempo));
  if (request.sequenceBars != 0) {
    request.sequenceBars = preset.sequenceOff != 0 ? -1 : preset.barCount;
  }

  RenderStream stream;
  stream.setup(preset, &engine, &renderer.effects);

  handle.recordSamples(nullptr, 0);
  if (stream.framesTotal < 0) {
    return fail();
  }
  const int32_t total = stream.framesTotal;
  uint32_t* buffer = new (std::nothrow) uint32_t[static_cast<size_t>(total)];
  if (buffer == nullptr) {
    return fail();
  }
  request.samples = buffer;
  handle.recordSamples(buffer, total);
  request.sampleCount = 2 * total;

  const bool trackPeaks = (preset.renderOptions & kRenderNormalise) != 0;
  int32_t minimum0 = 32767, minimum1 = 32767;
  int32_t maximum0 = -32767, maximum1 = -32767;
  int32_t done = 0;
  uint32_t* out = buffer;
  uint32_t block[kPullFrames];
  for (;;) {
    const int32_t n = stream.pull(block, kPullFrames);
    if (n == 0) {
      break;
    }
    if (request.progress != nullptr) {
      done += n;
      FloatModeGuard::asCaller([&] { request.progress(request.userData, done, total); });
    }
    if (trackPeaks) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t s0 = channel0(block[i]), s1 = channel1(block[i]);
        minimum0 = s0 < minimum0 ? s0 : minimum0;
        minimum1 = s1 < minimum1 ? s1 : minimum1;
        maximum0 = s0 > maximum0 ? s0 : maximum0;
        maximum1 = s1 > maximum1 ? s1 : maximum1;
      }
    }
    std::memcpy(out, block, sizeof(uint32_t) * static_cast<size_t>(n));
    out += n;
    if (n < kPullFrames) {
      break;
    }
  }

  if (trackPeaks) {
    normalise(buffer, total, minimum0 < minimum1 ? minimum0 : minimum1,
              maximum0 > maximum1 ? maximum0 : maximum1);
  }
  if ((preset.renderOptions & kRenderFades) && total >= kFadeOutFrames) {
    fade(buffer, total);
  }
  preset = saved;
  return 1;
}

}  // namespace kv
