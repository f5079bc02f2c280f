// The render driver seen from the handle: request fields in and out, frame
// counts, failures, peaks, fades and the order of engine and effects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../engine/engine_inspector.h"
#include "api/preset_handle.h"
#include "api/render_driver.h"
#include "engine/globals.h"
#include "golden_presets.h"
#include "kv2wav.h"
#include "sha256.h"

namespace kv::test {
namespace {

// Failing nothrow array allocations (the render buffer), as when memory
// runs out.
bool failArrayNew = false;

}  // namespace
}  // namespace kv::test

// Replaces the nothrow array form for the whole test program, so it has to stand in the global
// namespace. The flag stays reachable by its qualified name because it is in the same translation
// unit.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (kv::test::failArrayNew) {
    return nullptr;
  }
  // The function is noexcept: an exception from the ordinary operator must become a null pointer
  // here, or the program would terminate.
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace kv::test {
namespace {

// Puts a copy of the preset straight into a new handle and marks it as loaded, so no file is
// needed. Tests change h->preset between renders without touching their own preset. Pass it by
// reference: a copy would hand the same h to deletePreset a second time.
struct Handle {
  explicit Handle(const Preset& p) : h(createPreset()) {
    h->preset = new Preset(p);
    h->loadResult = 1;
  }
  ~Handle() { deletePreset(h); }
  int render(RenderRequest& r) { return genPreset(h, &r); }
  // Copies the frames out, so they can still be compared after the next render has replaced the
  // handle's buffer.
  std::vector<uint32_t> frames() const { return {h->samples, h->samples + h->frameCount}; }
  PresetHandle* h;
};

struct Plan {
  int32_t result;
  int64_t frames;
  int32_t reason;
};
Plan planOf(Handle& h, const RenderRequest& r) {
  // The -1 values make an output that the call leaves unwritten show up in the comparisons.
  Plan plan{-1, -1, -1};
  plan.result = kvPlanPreset(h.h, &r, &plan.frames, &plan.reason);
  return plan;
}

// A key or tempo of -1 asks for the preset's stored value, which the render writes back into the
// request. For a preset with a sequence, sequenceBars 1 plays the sequence and 0 a single note.
RenderRequest asStored() {
  RenderRequest r{};
  r.key = -1;
  r.tempo = -1;
  r.sequenceBars = 1;
  return r;
}

// A frame packs two signed 16-bit samples, channel 0 in the low half. The cast restores the sign:
// 0xFFFF0001 holds 1 in channel 0 and -1 in channel 1.
int16_t ch0(uint32_t f) {
  return static_cast<int16_t>(f & 0xFFFF);
}
int16_t ch1(uint32_t f) {
  return static_cast<int16_t>(f >> 16);
}

TEST(Driver, EmptyHandleFails) {
  PresetHandle* h = createPreset();
  RenderRequest r = asStored();
  // The request starts with a leftover buffer and count, so the null and 0 below show that the
  // failing call cleared them. The key stays -1, as there is no stored key to fill in.
  const uint32_t stale = 0;
  r.samples = &stale;
  r.sampleCount = 2;
  EXPECT_EQ(genPreset(h, &r), 0);
  EXPECT_EQ(r.key, -1);
  EXPECT_EQ(r.samples, nullptr);
  EXPECT_EQ(r.sampleCount, 0);
  EXPECT_EQ(h->loadError, 0);
  deletePreset(h);
}

TEST(Driver, StoredKeyAndTempoComeBack) {
  Preset p = golden::plainNote();
  p.key = 31;
  p.tempo = 60;
  Handle h(p);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  EXPECT_EQ(r.key, 31);
  EXPECT_EQ(r.tempo, 60);
  // There are 500 ticks to a beat: at tempo 60 a beat is 44100 frames, so a tick is 88.2, and 44.1
  // at tempo 120. sampleCount counts both channels, hence twice the frames.
  EXPECT_EQ(defaultRenderer.engine.samplesPerTick(), 88.2);
  EXPECT_EQ(r.sampleCount, 2 * h.h->frameCount);
  EXPECT_EQ(r.samples, h.h->samples);
  EXPECT_EQ(h.h->loadResult, 1);

  r.tempo = 120;
  ASSERT_EQ(h.render(r), 1);
  EXPECT_EQ(defaultRenderer.engine.samplesPerTick(), 44.1);
}

TEST(Driver, PresetIsUnchangedAfterTheRender) {
  // A preset from which the render derives bars, a link of an off oscillator
  // that is not in force, harmonic levels that sum to 0, and transposed notes.
  Preset p = golden::slideSequence();
  p.generators[2].off = 1;
  p.generators[2].linkDepth = 9;
  p.generators[0].shape = 4;
  for (int16_t& level : p.generators[0].harmonicLevels) {
    level = 0;
  }
  p.notes[5] = 90;
  Handle h(p);
  // -1 takes the stored key, 0 plays without transposition, and the other two give a key to
  // transpose to.
  for (int32_t key : {-1, 0, 3, 40}) {
    RenderRequest r = asStored();
    r.key = key;
    r.tempo = 200;
    ASSERT_EQ(h.render(r), 1) << key;
    EXPECT_EQ(std::memcmp(h.h->preset, &p, sizeof p), 0) << key;
  }
  // The single note takes another path than the sequence, so it gets its own check.
  RenderRequest single = asStored();
  single.sequenceBars = 0;
  ASSERT_EQ(h.render(single), 1);
  EXPECT_EQ(std::memcmp(h.h->preset, &p, sizeof p), 0);
}

// Each note moves by the difference d between the requested and the stored key 12, then by an
// octave back into 0..72. For key 15, d is 3 and 70 becomes 73, then 61; for key 2, d is -10 and 5
// becomes -5, then 7. The empty step (-1) stays empty.
TEST(Driver, TranspositionFoldsIntoTheNoteRange) {
  struct Case {
    int32_t key;
    int16_t in[4];
    uint16_t out[3];  // notes of the steps that hold one
  };
  const Case cases[] = {
      {14, {60, 65, -1, 70}, {62, 67, 72}},
      {15, {60, 65, -1, 70}, {63, 68, 61}},
      {2, {5, 65, -1, 70}, {7, 55, 60}},
      {12, {60, 80, -1, 73}, {60, 68, 61}},  // d = 0 still folds
  };
  for (const Case& c : cases) {
    Preset p = golden::plainNote();
    p.sequenceOff = 0;
    p.sequenceOn = 1;
    p.key = 12;
    for (int s = 0; s < 4; ++s) {
      p.notes[s] = c.in[s];
    }
    Handle h(p);
    RenderRequest r = asStored();
    r.key = c.key;
    ASSERT_EQ(h.render(r), 1);
    // The curve holds each note's pitch at its zero-length start point.
    const PitchCurve& curve = EngineInspector(defaultRenderer.engine).voice().pitchCurve;
    // The curve has two points for each sounding note, and k counts notes, not steps, so the empty
    // step takes no place. Pitches are in cents above an offset of 2400: note 62 is stored as
    // 8600.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(curve.pitches[2 * k], c.out[k] * 100 + 2400) << c.key << " note " << k;
    }
  }
}

// Key 0 bypasses the folding as well: note 80 keeps its pitch, whereas above it became 68 even
// with d = 0.
TEST(Driver, KeyZeroPlaysWithoutTransposition) {
  Preset p = golden::plainNote();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  p.notes[0] = 80;
  Handle h(p);
  RenderRequest r = asStored();
  r.key = 0;
  ASSERT_EQ(h.render(r), 1);
  EXPECT_EQ(EngineInspector(defaultRenderer.engine).voice().pitchCurve.pitches[0],
            static_cast<uint16_t>(80 * 100 + 2400));
}

TEST(Driver, SequenceSwitchAndBars) {
  Preset p = golden::plainNote();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  // With 16 steps to a bar, step 20 lies in the second bar. The render therefore reports 2 bars,
  // whatever the 1 in the request, and lasts 2 × 88200 frames.
  p.notes[20] = 30;
  Handle h(p);

  RenderRequest seq = asStored();
  ASSERT_EQ(h.render(seq), 1);
  EXPECT_EQ(seq.sequenceBars, 2);
  EXPECT_EQ(seq.flags & KV2WAV_FLAG_SEQUENCE, KV2WAV_FLAG_SEQUENCE);
  EXPECT_EQ(h.h->frameCount, 176400);

  RenderRequest single = asStored();
  single.sequenceBars = 0;
  ASSERT_EQ(h.render(single), 1);
  EXPECT_EQ(single.sequenceBars, 0);
  // The flag tells that the preset has a sequence, not that it was played, so it is set for the
  // single note too.
  EXPECT_EQ(single.flags & KV2WAV_FLAG_SEQUENCE, KV2WAV_FLAG_SEQUENCE);
  EXPECT_EQ(h.h->frameCount, 17648);  // one note of the default envelope

  Preset off = golden::plainNote();
  Handle h2(off);
  RenderRequest none = asStored();
  // The sequence bit is an output: a preset without a sequence clears it, while the other bit
  // comes through unchanged.
  none.flags = KV2WAV_FLAG_SEQUENCE | 0x80;
  ASSERT_EQ(h2.render(none), 1);
  EXPECT_EQ(none.sequenceBars, -1);
  EXPECT_EQ(none.flags, 0x80u);
}

// The total is the tail, truncated to whole frames, plus the passes, where a repeat count of 0
// still plays one. At 44.1 frames a tick the tail is 100 ticks = 4410; option 1 adds the delay,
// 140 ticks = 6174; option 2 adds 2000 ticks, 2100 ticks = 92610. The note here is a multiple of
// 16 frames, and even one without length takes 16.
TEST(Driver, FrameCounts) {
  struct Case {
    int16_t tempo, repeatCount, tailTicks, fxDelay;
    uint16_t options;
    bool silentEnvelope;
    int32_t frames;
  };
  const Case cases[] = {
      {120, 0, 100, 40, 0, false, 22058},  // 4410 + 17648
      {120, 2, 100, 40, 0, false, 4410 + 2 * 17648},
      {120, 0, 100, 40, 1, false, 6174 + 17648},   // echo delay added
      {120, 0, 100, 40, 2, false, 92610 + 17648},  // release pass: 2000 ticks more
      {140, 0, 100, 40, 0, true, 3779 + 16},       // 100 × 37.8 is just below 3780
  };
  for (const Case& c : cases) {
    Preset p = golden::plainNote();
    p.tempo = c.tempo;
    p.repeatCount = c.repeatCount;
    p.tailTicks = c.tailTicks;
    p.effects.fxDelay = c.fxDelay;
    p.renderOptions = c.options;
    if (c.silentEnvelope) {
      p.envelopes[0].levels[0] = 0;
      p.envelopes[0].times[1] = 0;
    }
    Handle h(p);
    RenderRequest r = asStored();
    // Planned before the render, so the count cannot come from what a render left behind.
    const Plan plan = planOf(h, r);
    EXPECT_EQ(plan.result, 1);
    EXPECT_EQ(plan.frames, c.frames);
    EXPECT_EQ(plan.reason, KV_PLAN_OK);
    ASSERT_EQ(h.render(r), 1) << c.tempo << " " << c.options;
    EXPECT_EQ(h.h->frameCount, c.frames) << c.tempo << " " << c.options;
    EXPECT_EQ(r.sampleCount, 2 * c.frames);
  }
}

// Planning leaves the engine and the request as they were.
TEST(Driver, PlanTouchesNoRenderState) {
  Preset p = golden::slideSequence();
  Handle h(p);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  const double tick = defaultRenderer.engine.samplesPerTick();
  const uint32_t passLength = defaultRenderer.engine.passLength();
  const uint32_t passesLeft = defaultRenderer.engine.passesLeft();
  RenderRequest other = asStored();
  other.key = 40;
  other.tempo = 61;
  // A render fills in the request's fields; the plan must leave them alone, which the byte
  // comparison below checks.
  const RenderRequest before = other;
  const Plan plan = planOf(h, other);
  EXPECT_EQ(plan.result, 1);
  EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);
  EXPECT_EQ(defaultRenderer.engine.samplesPerTick(), tick);
  EXPECT_EQ(defaultRenderer.engine.passLength(), passLength);
  EXPECT_EQ(defaultRenderer.engine.passesLeft(), passesLeft);
  // Only now is the same request rendered, to hold the plan's count against the real one.
  ASSERT_EQ(h.render(other), 1);
  EXPECT_EQ(plan.frames, other.sampleCount / 2);
}

TEST(Driver, PlanWithoutAPreset) {
  PresetHandle* empty = createPreset();
  RenderRequest r = asStored();
  int64_t frames = -1;
  int32_t reason = -1;
  EXPECT_EQ(kvPlanPreset(empty, &r, &frames, &reason), 0);
  EXPECT_EQ(reason, KV_PLAN_NO_PRESET);
  EXPECT_EQ(frames, 0);
  // The output pointers may be null, and so may the handle or the request.
  EXPECT_EQ(kvPlanPreset(nullptr, &r, nullptr, nullptr), 0);
  EXPECT_EQ(kvPlanPreset(empty, nullptr, nullptr, &reason), 0);
  EXPECT_EQ(reason, KV_PLAN_NO_PRESET);
  deletePreset(empty);
}

TEST(Driver, ProgressAfterEveryBlock) {
  Preset p = golden::plainNote();
  Handle h(p);
  struct Log {
    std::vector<int32_t> done;
    int32_t total = 0;
  } log;
  RenderRequest r = asStored();
  r.userData = &log;
  // A lambda without captures converts to the plain function pointer the request takes, so the log
  // has to travel through userData. Returning 0 lets the render go on.
  r.progress = [](void* user, int32_t done, int32_t total) -> int32_t {
    auto* l = static_cast<Log*>(user);
    l->done.push_back(done);
    l->total = total;
    return 0;
  };
  ASSERT_EQ(h.render(r), 1);
  const int32_t frames = h.h->frameCount;
  ASSERT_EQ(log.total, frames);
  // Blocks are 200 frames and the last may be shorter, so the count rounds up: 17648 frames make
  // 89 calls. The last call reports 17648, not 17800.
  ASSERT_EQ(log.done.size(), static_cast<size_t>((frames + 199) / 200));
  EXPECT_EQ(log.done.front(), 200);
  EXPECT_EQ(log.done.back(), frames);
}

// The plan names the failure beforehand (KV_PLAN_OK: one it cannot foresee,
// running out of memory); failures leave the preset as it was, code 3, no
// buffer recorded and none in the request, whatever a host's earlier request
// held.
void expectFailedRender(Handle& h, RenderRequest& r, int32_t reason) {
  // Taken here and not by the caller, since some tests change the handle's preset just before the
  // call.
  const Preset before = *h.h->preset;
  const Plan plan = planOf(h, r);
  EXPECT_EQ(plan.result, reason == KV_PLAN_OK ? 1 : 0);
  EXPECT_EQ(plan.reason, reason);
  const uint32_t stale = 0;
  r.samples = &stale;
  r.sampleCount = 1234;
  EXPECT_EQ(h.render(r), 0);
  EXPECT_EQ(r.samples, nullptr);
  EXPECT_EQ(r.sampleCount, 0);
  EXPECT_EQ(std::memcmp(h.h->preset, &before, sizeof before), 0);
  EXPECT_EQ(getLastLoadError(reinterpret_cast<uintptr_t>(h.h)), 3u);
  EXPECT_EQ(h.h->samples, nullptr);
  // With no buffer recorded, testPreset has nothing to work on and returns 0, although the handle
  // still counts as loaded.
  EXPECT_EQ(testPreset(h.h), 0);
  EXPECT_EQ(h.h->loadResult, 1) << "the handle keeps its preset";
}

// The load error a thread last left is cleared by a render that configures,
// and only by one.
TEST(Driver, ARenderThatConfiguresClearsTheLoadError) {
  Preset p = golden::plainNote();
  Handle h(p);
  lastLoadError = KV2WAV_LOAD_TRUNCATED;
  RenderRequest ok = asStored();
  ASSERT_EQ(h.render(ok), 1);
  EXPECT_EQ(lastLoadError, KV2WAV_LOAD_OK);

  lastLoadError = KV2WAV_LOAD_TRUNCATED;
  // Tempo 0 makes the render fail before it configures anything, so the error set above must
  // survive.
  h.h->preset->tempo = 0;
  RenderRequest noTempo = asStored();
  EXPECT_EQ(h.render(noTempo), 0);
  EXPECT_EQ(lastLoadError, KV2WAV_LOAD_TRUNCATED);
}

TEST(Driver, TempoWithoutTickLengthFailsBeforeConfiguring) {
  Preset p = golden::plainNote();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  p.notes[0] = 30;
  Handle h(p);
  RenderRequest ok = asStored();
  // A render that succeeds leaves known values in the shared engine; each failure below must leave
  // them as they are.
  ASSERT_EQ(h.render(ok), 1);
  const double tick = defaultRenderer.engine.samplesPerTick();
  const uint32_t passLength = defaultRenderer.engine.passLength();
  const uint32_t passesLeft = defaultRenderer.engine.passesLeft();

  struct Case {
    int32_t requestTempo;
    int16_t storedTempo;
  };
  // A tempo in the request wins over the stored one, even when it is unusable, as with 0 over 120.
  // -1 falls back on the stored -5 or 0. 40000 is more than the preset's 16-bit field could hold.
  for (const Case c : {Case{0, 120}, Case{-1, -5}, Case{-1, 0}, Case{40000, 120}}) {
    h.h->preset->tempo = c.storedTempo;
    RenderRequest r = asStored();
    r.tempo = c.requestTempo;
    r.key = 40;
    r.sequenceBars = 7;
    expectFailedRender(h, r, KV_PLAN_TEMPO);
    EXPECT_EQ(r.key, 40);
    // The stored tempo and the sequence flag are filled in before the failure, but the 7 bars
    // stay, because the bars are set later.
    EXPECT_EQ(r.tempo, c.requestTempo < 0 ? c.storedTempo : c.requestTempo);
    EXPECT_EQ(r.flags, KV2WAV_FLAG_SEQUENCE);
    EXPECT_EQ(r.sequenceBars, 7);
    EXPECT_EQ(defaultRenderer.engine.samplesPerTick(), tick);
    EXPECT_EQ(defaultRenderer.engine.passLength(), passLength);
    EXPECT_EQ(defaultRenderer.engine.passesLeft(), passesLeft);
  }
}

// A note on step 127 makes the sequence 8 bars long. At tempo 1 that is 32 minutes or 84,672,000
// frames a pass, and 32767 passes go far beyond a 32-bit count. The sign is judged on the whole
// tail: -1 + 2000 and -100 + 200 ticks are positive, 10 - 40 is not, and the delay counts only
// with option 1.
TEST(Driver, FrameCountsBeyondTheLimitFail) {
  struct Case {
    const char* what;
    int16_t tempo, repeatCount, tailTicks, fxDelay;
    uint16_t options;
    int32_t reason;
  };
  const Case cases[] = {
      {"negative passes", 120, -1, 0, 40, 0, KV_PLAN_NEGATIVE_LENGTH},
      {"negative tail", 120, 1, -5, 40, 0, KV_PLAN_NEGATIVE_LENGTH},
      {"negative delay", 120, 1, 10, -40, 1, KV_PLAN_NEGATIVE_LENGTH},
      {"too many frames", 1, 32767, 32767, 40, 2, KV_PLAN_TOO_LONG},
      // A negative field that the rest of the tail makes up for is no
      // negative length: the passes make these too long.
      {"release pass after a negative tail", 1, 32767, -1, 40, 2, KV_PLAN_TOO_LONG},
      {"echo delay after a negative tail", 1, 32767, -100, 200, 1, KV_PLAN_TOO_LONG},
      {"negative delay left out", 1, 32767, 10, -40, 0, KV_PLAN_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preset p = golden::plainNote();
    p.sequenceOff = 0;
    p.sequenceOn = 1;
    p.notes[127] = 30;
    p.tempo = c.tempo;
    p.repeatCount = c.repeatCount;
    p.tailTicks = c.tailTicks;
    p.effects.fxDelay = c.fxDelay;
    p.renderOptions = c.options;
    Handle h(p);
    RenderRequest r = asStored();
    expectFailedRender(h, r, c.reason);
  }
}

// The tail is -100 + 2000 = 1900 ticks, and 1900 × 44.1 = 83790 frames.
TEST(Driver, ReleasePassOffsetsANegativeTail) {
  Preset p = golden::plainNote();
  p.tailTicks = -100;
  p.renderOptions = kRenderReleasePass;
  Handle h(p);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  EXPECT_EQ(h.h->frameCount, 83790 + 17648);  // 1900 ticks after the pass
}

TEST(Driver, NoBufferFailsAndReleasesTheEarlierOne) {
  Handle h(golden::plainNote());
  RenderRequest ok = asStored();
  // This render gives the handle a buffer, so the null pointer checked after the failure shows
  // that it was let go.
  ASSERT_EQ(h.render(ok), 1);
  ASSERT_NE(h.h->samples, nullptr);
  RenderRequest r = asStored();
  failArrayNew = true;
  expectFailedRender(h, r, KV_PLAN_OK);
  // The flag is global to the process; left set, it would make the later renders fail as well.
  failArrayNew = false;
  EXPECT_EQ(h.h->frameCount, 0);
  ASSERT_EQ(h.render(r), 1);
  EXPECT_EQ(getLastLoadError(reinterpret_cast<uintptr_t>(h.h)), 3u) << "kept until the next load";
}

TEST(Driver, EachRenderRecordsItsOwnBuffer) {
  Handle h(golden::plainNote());
  RenderRequest a = asStored();
  ASSERT_EQ(h.render(a), 1);
  const std::vector<uint32_t> first = h.frames();
  RenderRequest b = asStored();
  b.tempo = 60;
  ASSERT_EQ(h.render(b), 1);
  EXPECT_EQ(b.samples, h.h->samples);
  EXPECT_EQ(h.h->frameCount * 2, b.sampleCount);
  // At half the tempo the note lasts longer, so a different frame count shows that the second
  // render was recorded. The first frames are a copy, which the second render cannot change.
  EXPECT_NE(static_cast<size_t>(h.h->frameCount), first.size());
}

// The fade-in scales frame i by i / 24: frame 0 is silent and frame 12 halved. The fade-out covers
// the last 220 frames, from 220 / 220, which changes nothing, down to 1 / 220. Results are
// truncated towards zero, and the frames between are untouched.
TEST(Driver, FadesShapeBothEnds) {
  Preset p = golden::plainNote();
  p.envelopes[0].times[1] = 400;
  p.envelopes[0].levels[1] = 255;  // a held level, so every frame sounds
  Handle h(p);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  const std::vector<uint32_t> plain = h.frames();
  h.h->preset->renderOptions = kRenderFades;
  ASSERT_EQ(h.render(r), 1);
  const std::vector<uint32_t> faded = h.frames();
  ASSERT_EQ(plain.size(), faded.size());
  const size_t n = plain.size();

  EXPECT_EQ(faded[0], 0u);
  EXPECT_EQ(ch0(faded[12]), static_cast<int16_t>(ch0(plain[12]) * (12 / 24.0)));
  for (size_t i = 24; i < n - 220; ++i) {
    ASSERT_EQ(faded[i], plain[i]) << i;
  }
  EXPECT_EQ(faded[n - 220], plain[n - 220]);
  EXPECT_EQ(ch1(faded[n - 1]), static_cast<int16_t>(ch1(plain[n - 1]) / 220.0));
  // Without this, a silent last frame would satisfy the line above whether or not it was faded.
  EXPECT_NE(ch1(plain[n - 1]), 0);
}

// At 192 frames the render is shorter than the fade-out, and then the 24-frame fade-in is left out
// too.
TEST(Driver, NoFadesBelow220Frames) {
  Preset p = golden::plainNote();
  p.envelopes[0].times[1] = 4;  // 176 samples
  p.renderOptions = kRenderFades;
  Handle h(p);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  ASSERT_EQ(h.h->frameCount, 192);
  const std::vector<uint32_t> faded = h.frames();
  h.h->preset->renderOptions = 0;
  ASSERT_EQ(h.render(r), 1);
  EXPECT_EQ(h.frames(), faded);
}

// Starts from 0, so a render without samples of the wanted sign gives 0.
int32_t peakOf(const std::vector<uint32_t>& frames, bool negative) {
  int32_t peak = 0;
  for (uint32_t f : frames) {
    for (int32_t s : {ch0(f), ch1(f)}) {
      peak = negative ? std::min(peak, s) : std::max(peak, s);
    }
  }
  return peak;
}

TEST(Driver, NormaliseOnlyRaises) {
  Preset quiet = golden::plainNote();
  quiet.outputGain = 20;
  quiet.renderOptions = kRenderNormalise;
  Handle h(quiet);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  const std::vector<uint32_t> raised = h.frames();
  // The louder side lands exactly on the target; the two checks below keep the other side within
  // it.
  EXPECT_TRUE(peakOf(raised, false) == 32512 || peakOf(raised, true) == -32512);
  EXPECT_LE(peakOf(raised, false), 32512);
  EXPECT_GE(peakOf(raised, true), -32512);
  // Every sample is the plain render's times the one factor, truncated.
  h.h->preset->renderOptions = 0;
  ASSERT_EQ(h.render(r), 1);
  const std::vector<uint32_t> unraised = h.frames();
  ASSERT_EQ(unraised.size(), raised.size());
  const int32_t top = peakOf(unraised, false);
  const int32_t bottom = -peakOf(unraised, true);
  // The smaller factor decides, so that neither side passes 32512. Peaks of 1000 and -800 allow
  // 32.512 and 40.64; with 32.512, a sample of 100 becomes 3251.
  const double factor = std::min(32512.0 / top, 32512.0 / bottom);
  for (size_t i = 0; i < raised.size(); ++i) {
    ASSERT_EQ(ch0(raised[i]), static_cast<int32_t>(ch0(unraised[i]) * factor)) << i;
    ASSERT_EQ(ch1(raised[i]), static_cast<int32_t>(ch1(unraised[i]) * factor)) << i;
  }

  Preset loud = golden::plainNote();
  // The clipped peak already exceeds 32512, so reaching the target would mean lowering the level,
  // and the frames must stay as they are.
  loud.outputGain = 30000;  // clipped at ±32766
  Handle l(loud);
  ASSERT_EQ(l.render(r), 1);
  const std::vector<uint32_t> plain = l.frames();
  l.h->preset->renderOptions = kRenderNormalise;
  ASSERT_EQ(l.render(r), 1);
  EXPECT_EQ(l.frames(), plain);

  // Silence has no peak to work out a factor from, and must stay exactly zero.
  Preset silent = golden::plainNote();
  silent.generators[0].mixLevel = 0;
  silent.renderOptions = kRenderNormalise;
  Handle s(silent);
  ASSERT_EQ(s.render(r), 1);
  for (uint32_t f : s.frames()) {
    ASSERT_EQ(f, 0u);
  }
}

TEST(Driver, AccentReachesTheWholeBlockOfItsNote) {
  // The note on step 1 starts at frame 5512, inside the block 5400..5599: all
  // of that block leaves the effects unit with the accent's level.
  Preset p = golden::plainNote();
  p.sequenceOff = 0;
  p.sequenceOn = 1;
  p.notes[0] = 30;
  p.notes[1] = 30;
  p.slide[0] = 1;
  // The level is held because the check below needs sound in each frame of the block: an accent on
  // a zero sample would make no difference.
  p.envelopes[0].levels[1] = 255;
  p.outputGain = 50;
  Handle h(p);
  RenderRequest r = asStored();
  ASSERT_EQ(h.render(r), 1);
  const std::vector<uint32_t> plain = h.frames();
  h.h->preset->accent[1] = 1;
  h.h->preset->accentLevel = 64;
  ASSERT_EQ(h.render(r), 1);
  const std::vector<uint32_t> accented = h.frames();
  // Frame 5512 lies in block 27, which starts at 27 × 200 = 5400. The blocks before it must not
  // change.
  for (size_t i = 0; i < 5400; ++i) {
    ASSERT_EQ(accented[i], plain[i]) << i;
  }
  for (size_t i = 5400; i < 5600; ++i) {
    ASSERT_NE(accented[i], plain[i]) << i;
  }
}

// Hashes of two renders in a row, rendered by a child so that both
// processes start from the same state.
std::vector<std::string> renderTwiceInChild(const Preset& p, bool secondOnNewHandle) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Handle first(p);
    RenderRequest r = asStored();
    std::string out;
    first.render(r);
    out += sha256Hex(first.h->samples, 4u * static_cast<size_t>(first.h->frameCount));
    // Built in both variants, so that the two children differ only in the handle used for the
    // second render.
    Handle second(p);
    Handle& again = secondOnNewHandle ? second : first;
    again.render(r);
    out += sha256Hex(again.h->samples, 4u * static_cast<size_t>(again.h->frameCount));
    const ssize_t written = write(fds[1], out.data(), out.size());
    // Leaves without running destructors or exit handlers, which belong to the parent's test run;
    // the child must not return into the test framework.
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  // The parent has to close its own copy of the write end, or the read loop would never see the
  // end of the data.
  close(fds[1]);
  char buffer[128];
  size_t got = 0;
  ssize_t n;
  // A pipe may deliver the text in pieces. The loop ends when the child closes its end or when the
  // two hashes of 64 digits have filled the buffer.
  while ((n = read(fds[0], buffer + got, sizeof buffer - got)) > 0) {
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(got, 128u);
  return {std::string(buffer, 64), std::string(buffer + 64, 64)};
}

TEST(Driver, StateCarriesOverBetweenRendersAndHandles) {
  const Preset p = golden::allEffects();
  const std::vector<std::string> sameHandle = renderTwiceInChild(p, false);
  const std::vector<std::string> newHandle = renderTwiceInChild(p, true);
  // Equal first hashes show that both children started alike; without that, comparing their second
  // hashes would prove nothing.
  EXPECT_EQ(sameHandle[0], newHandle[0]);
  EXPECT_NE(sameHandle[0], sameHandle[1]) << "chorus line and smoothers carry over";
  EXPECT_EQ(sameHandle[1], newHandle[1]) << "the carried state is not the handle's";
}

}  // namespace
}  // namespace kv::test
