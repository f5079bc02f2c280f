// The live render against the offline render: the pattern, the single note,
// block sizes, parameter changes, MIDI notes, allocation and the host's
// floating-point mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "api/live_parameters.h"
#include "api/render_driver.h"
#include "engine/synth_engine.h"
#include "golden_presets.h"
#include "kv2wav.h"
#include "live_fixtures.h"
#include "preset/preset.h"
#include "presetio/preset_fields.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// Constant-initialised, so calls to operator new that run before main already find it. It counts
// from the start of the process, so a reader takes the difference of two loads. It is atomic
// because several threads may allocate.
std::atomic<long> allocations{0};

}  // namespace

// Every allocation of the process is counted; they come from malloc and go back to free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for 0 bytes, while operator new has to return a pointer, so an empty
  // request asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A failure goes back to the caller as null, since the nothrow form may not throw.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using kv::Preset;
using kv::live::Frames;
using kv::live::LiveCase;

// The passes of the pattern or the single note, in frames.
int64_t passFrames(const Preset& stored, const RenderRequest& request) {
  // Works on a copy, since the request can change the tempo and the length while the stored preset
  // has to stay as loaded. The tempo is therefore read after applyRequest.
  Preset applied = stored;
  kv::applyRequest(applied, stored, request);
  const double perTick = kv::samplesPerTickAt(applied.tempo);
  const int32_t passes = applied.repeatCount == 0 ? 1 : applied.repeatCount;
  // A repeat count of 0 counts as one pass. The count is widened before the product, because up to
  // 32767 passes times a pass length may exceed 32 bits.
  return static_cast<int64_t>(passes) * kv::passLengthFor(applied, perTick);
}

RenderRequest requestOf(const LiveCase& c) {
  RenderRequest request{};
  request.key = c.key;
  request.tempo = c.tempo;
  request.sequenceBars = c.sequenceBars;
  return request;
}

int64_t limitOf(int64_t frames) {
  // Bounds a comparison at 150000 frames, or 300000 samples, as a preset with many repeats may run
  // far longer.
  return std::min<int64_t>(frames, 150000);
}

// Invariant: with no events, the pattern's passes are the offline render's. The
// reference plays one pass more: the pattern loops on, and the last block of its
// passes takes the step level where the block ends, in the next pass, not in the
// offline render's tail.
TEST(LiveRender, PatternModeIsTheOfflineRender) {
  int checked = 0;
  for (const LiveCase& c : kv::live::cases()) {
    const RenderRequest request = requestOf(c);
    Preset applied = c.preset;
    kv::applyRequest(applied, c.preset, request);
    if (applied.sequenceOn == 0) {
      continue;
    }
    const int64_t n = limitOf(passFrames(c.preset, request));
    Preset onePassMore = c.preset;
    // A count of 0 plays one pass, so it becomes 2, and 3 becomes 4. The sum is an int, so 32767 +
    // 1 does not overflow before min brings it back into the range of int16_t.
    onePassMore.repeatCount = static_cast<int16_t>(
        std::min((c.preset.repeatCount == 0 ? 1 : c.preset.repeatCount) + 1, 32767));
    const Frames offline = kv::live::offline(onePassMore, request);
    // mismatch reads as many samples from offline as live holds, so the length has to be checked
    // first.
    ASSERT_GE(static_cast<int64_t>(offline.size()), 2 * n) << c.name;
    const Frames live = kv::live::render(c.preset, request, {}, n, 512);
    ASSERT_EQ(static_cast<int64_t>(live.size()), 2 * n) << c.name;
    const auto [at, _] = std::mismatch(live.begin(), live.end(), offline.begin());
    EXPECT_EQ(at, live.end()) << c.name << ": sample " << (at - live.begin()) << " of "
                              << live.size();
    ++checked;
  }
  // Cases without a sequence are skipped, so this keeps the loop from passing on next to nothing.
  EXPECT_GE(checked, 10);
}

// Invariant: a note of the request's key at frame 0 gives the single note.
TEST(LiveRender, NoteModeIsTheSingleNoteRender) {
  int checked = 0;
  for (const LiveCase& c : kv::live::cases()) {
    if (c.preset.sequenceOff == 0) {
      continue;  // a sequenced preset plays notes through its sequencer
    }
    RenderRequest request = requestOf(c);
    request.sequenceBars = 0;
    Preset applied = c.preset;
    kv::applyRequest(applied, c.preset, request);
    const bool onePass = applied.repeatCount <= 1 && (applied.renderOptions & 2) == 0;
    const Frames offline = kv::live::offline(c.preset, request);
    // With a single pass and that option clear, the whole offline render is compared, tail
    // included. Otherwise just the first pass is, as the one live note does not repeat: three
    // repeats of 40000 frames make 120000, and a third of that is compared.
    const int64_t n = limitOf(onePass ? static_cast<int64_t>(offline.size() / 2)
                                      : passFrames(c.preset, request) /
                                            (applied.repeatCount <= 1 ? 1 : applied.repeatCount));
    // Velocity 64 has to leave the level as the offline render has it.
    const std::vector<KvLiveEvent> events = {{0, KV_LIVE_NOTE_ON, applied.key, 64}};
    const Frames live = kv::live::render(c.preset, request, events, n, 333);
    ASSERT_EQ(static_cast<int64_t>(live.size()), 2 * n) << c.name;
    EXPECT_TRUE(std::equal(live.begin(), live.end(), offline.begin())) << c.name;
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

// A stream of every kind of event, at frames that fall inside and across blocks.
std::vector<KvLiveEvent> mixedEvents(const Preset& p, uint32_t seed, int64_t frames) {
  std::mt19937 engine(seed);
  const auto rng = [&] { return static_cast<uint32_t>(engine()); };
  std::vector<KvLiveEvent> events;
  const int32_t key = p.key < 0 || p.key > 72 ? 24 : p.key;
  int32_t f = 0;
  bool held = false;
  while (true) {
    // Adding at least 1 keeps the frames strictly rising, and kvLiveRender refuses events that are
    // out of order.
    f += 1 + static_cast<int32_t>(rng() % 9000);
    if (f >= frames) {
      break;
    }
    const uint32_t kind = rng() % 6;
    // Half the kinds are notes, a third are parameter changes and a sixth release all notes. Kind
    // 2 is a note-off only while held is set, and its note number is drawn anew, so it need not
    // match the note that was started.
    if (kind < 3) {
      const int32_t note = std::clamp(key + static_cast<int32_t>(rng() % 13) - 6, 0, 72);
      events.push_back({f, held && kind == 2 ? KV_LIVE_NOTE_OFF : KV_LIVE_NOTE_ON, note,
                        static_cast<int32_t>(40 + rng() % 88)});
      // Turns false just when held was set and the kind is 2. From false, a first kind 2 sends a
      // note-on and gives true; a second sends the note-off and gives false.
      held = !held || kind != 2;
    } else if (kind < 5) {
      const int32_t index = static_cast<int32_t>(rng() % kvParameterCount());
      KvParameterInfo info;
      kvParameterInfo(index, &info);
      const int32_t span = info.maximum - info.minimum;
      events.push_back(
          {f, KV_LIVE_PARAMETER, index, info.minimum + static_cast<int32_t>(rng() % (span + 1))});
    } else {
      events.push_back({f, KV_LIVE_ALL_NOTES_OFF, 0, 0});
    }
  }
  return events;
}

// Invariant: the frames do not depend on the block sizes.
TEST(LiveRender, BlockSizesDoNotChangeTheFrames) {
  int index = 0;
  for (const LiveCase& c : kv::live::cases()) {
    if (index++ % 3 != 0) {
      continue;
    }
    for (const int32_t bars : {1, 0}) {
      RenderRequest request = requestOf(c);
      request.sequenceBars = bars;
      const int64_t n = 30000;
      // index was stepped above, so the first case uses seed 8. The same events serve each block
      // size, which leaves the division into blocks as the one difference.
      const std::vector<KvLiveEvent> events = mixedEvents(c.preset, 7u + index, n);
      const Frames reference = kv::live::render(c.preset, request, events, n, 4096);
      ASSERT_EQ(static_cast<int64_t>(reference.size()), 2 * n) << c.name;
      // A block of 1 puts each event at the start of its own block, while 17 and the random sizes
      // up to 700, seeded through -1 and -2, put events at changing offsets.
      for (const int32_t block : {1, 17, 64, 512, -1, -2}) {
        const Frames other = kv::live::render(c.preset, request, events, n, block);
        EXPECT_EQ(other, reference) << c.name << " bars " << bars << " block " << block;
      }
    }
  }
}

// A value of the parameter's range other than the preset's.
int32_t otherValue(const KvParameterInfo& info, int32_t current) {
  // For a range of 0 to 255 this tries 127, 86, 255 and 0, so a current value of 127 gives 86. The
  // second candidate can fall outside a range, hence the check in the loop. The current value
  // comes back only when the range holds nothing else, as otherwise the maximum or the minimum
  // differs from it.
  const int32_t candidates[] = {(info.minimum + info.maximum) / 2, info.maximum / 3 + 1,
                                info.maximum, info.minimum};
  for (const int32_t v : candidates) {
    if (v != current && v >= info.minimum && v <= info.maximum) {
      return v;
    }
  }
  return current;
}

// Invariant: a change at frame 0 is the render of the changed preset; a change at
// frame k leaves the frames before k as they were; every value reads back.
TEST(LiveRender, ParameterChangesAtTheirFrame) {
  const std::vector<LiveCase>& all = kv::live::cases();
  for (size_t i = 0; i < all.size(); i += 4) {
    const LiveCase& c = all[i];
    const RenderRequest request = requestOf(c);
    Preset applied = c.preset;
    kv::applyRequest(applied, c.preset, request);
    const bool note = applied.sequenceOn == 0;
    const int64_t n = std::min<int64_t>(20000, passFrames(c.preset, request));
    // The later change comes at frame 1000, so passes too short to leave room around it are left
    // out.
    if (n < 2000) {
      continue;
    }
    const Frames unchanged = kv::live::render(c.preset, request, {}, n, 256);
    for (int32_t index = 0; index < kvParameterCount(); ++index) {
      KvParameterInfo info;
      ASSERT_EQ(kvParameterInfo(index, &info), 1);
      const kv::LiveParameter& p = *kv::liveParameter(index);
      // A parameter without a preset field has no changed preset to render offline.
      if (p.field == nullptr) {
        continue;
      }
      Preset changed = c.preset;
      const int32_t value = otherValue(info, *p.field(changed));
      *p.field(changed) = static_cast<int16_t>(value);
      std::vector<KvLiveEvent> events = {{0, KV_LIVE_PARAMETER, index, value}};
      std::vector<KvLiveEvent> later = {{1000, KV_LIVE_PARAMETER, index, value}};
      if (note) {
        // The change stands before the note-on at the same frame, so the note starts with the new
        // value. In later the note-on goes to the front, because the frames have to be in order.
        events.push_back({0, KV_LIVE_NOTE_ON, applied.key, 64});
        later.insert(later.begin(), {0, KV_LIVE_NOTE_ON, applied.key, 64});
      }
      const Frames offline = kv::live::offline(changed, request);
      const Frames live = kv::live::render(c.preset, request, events, n, 256);
      ASSERT_EQ(static_cast<int64_t>(live.size()), 2 * n);
      EXPECT_TRUE(std::equal(live.begin(), live.end(), offline.begin()))
          << c.name << " " << info.name << " = " << value;
      if (note) {
        continue;  // the note-on is the first change, so the reference differs
      }
      const Frames k = kv::live::render(c.preset, request, later, n, 256);
      // 2000 samples are the 1000 stereo frames before the change. Frame 1000 lies 232 frames into
      // its block of 256, so a change applied from the start of the block would show here.
      EXPECT_TRUE(std::equal(k.begin(), k.begin() + 2000, unchanged.begin()))
          << c.name << " " << info.name;
    }
  }
}

TEST(LiveRender, RefusesBadCallsAndChangesNothing) {
  const Preset p = kv::golden::plainSequence();
  const std::vector<uint8_t> image = p.fileImage(2, 15);
  PresetHandle* handle = createPreset();
  ASSERT_EQ(kvLoadPresetFromMemory(handle, image.data(), image.size()), 1);
  KvRenderer* r = kvCreateRenderer();
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  int16_t frames[2 * 64];
  EXPECT_EQ(kvLiveRender(r, nullptr, 0, frames, 64), 0);  // not started
  ASSERT_EQ(kvLiveStart(r, handle, &request), 1);
  EXPECT_EQ(kvLiveReason(r), KV_PLAN_OK);
  const KvLiveEvent bad[][2] = {
      {{5, KV_LIVE_NOTE_ON, 20, 100}, {4, KV_LIVE_NOTE_ON, 20, 100}},  // out of order
      {{64, KV_LIVE_NOTE_ON, 20, 100}, {0, 0, 0, 0}},                  // past the block
      {{-1, KV_LIVE_NOTE_ON, 20, 100}, {0, 0, 0, 0}},
      {{0, 9, 0, 0}, {0, 0, 0, 0}},                      // unknown type
      {{0, KV_LIVE_NOTE_ON, 73, 100}, {0, 0, 0, 0}},     // note
      {{0, KV_LIVE_NOTE_ON, 20, 0}, {0, 0, 0, 0}},       // velocity
      {{0, KV_LIVE_NOTE_OFF, 20, 128}, {0, 0, 0, 0}},    // velocity
      {{0, KV_LIVE_PARAMETER, -1, 0}, {0, 0, 0, 0}},     // parameter
      {{0, KV_LIVE_PARAMETER, 0, 256}, {0, 0, 0, 0}},    // filter.cutoff range
      {{0, KV_LIVE_PARAMETER, 9999, 0}, {0, 0, 0, 0}}};  // parameter
  for (const auto& events : bad) {
    // Rows with one event are filled up with a zero event. It is not passed on, so the refusal
    // comes from the event that the row is about.
    const int32_t count = events[1].type == 0 && events[1].frame == 0 ? 1 : 2;
    EXPECT_EQ(kvLiveRender(r, events, count, frames, 64), 0) << events[0].type;
  }
  // A null list is refused with a count of 1, but accepted with a count of 0, as the successful
  // call below shows.
  EXPECT_EQ(kvLiveRender(r, nullptr, 1, frames, 64), 0);
  EXPECT_EQ(kvLiveRender(r, bad[0], -1, frames, 64), 0);
  EXPECT_EQ(kvLiveRender(r, nullptr, 0, nullptr, 64), 0);
  EXPECT_EQ(kvLiveRender(r, nullptr, 0, frames, 0), 0);
  // Nothing of the refused calls reached the voice: the pattern starts at its first frame.
  RenderRequest offlineRequest = request;
  const Frames offline = kv::live::offline(p, offlineRequest);
  ASSERT_EQ(kvLiveRender(r, nullptr, 0, frames, 64), 1);
  EXPECT_TRUE(std::equal(frames, frames + 128, offline.begin()));
  int32_t value = -1;
  // Parameter 0 still reads the preset's cutoff, though a change of it to 256 was refused above.
  EXPECT_EQ(kvLiveParameter(r, 0, &value), 1);
  EXPECT_EQ(value, p.filter.cutoff);
  EXPECT_EQ(kvLiveParameter(r, kvParameterCount(), &value), 0);
  EXPECT_EQ(kvLiveStop(r), 1);
  // A second stop reports that nothing was playing, and rendering is refused again until the next
  // start.
  EXPECT_EQ(kvLiveStop(r), 0);
  EXPECT_EQ(kvLiveRender(r, nullptr, 0, frames, 64), 0);

  RenderRequest zeroTempo = request;
  zeroTempo.tempo = 0;
  EXPECT_EQ(kvLiveStart(r, handle, &zeroTempo), 0);
  EXPECT_EQ(kvLiveReason(r), KV_PLAN_TEMPO);
  EXPECT_EQ(kvLiveStart(r, nullptr, &request), 0);
  EXPECT_EQ(kvLiveReason(r), KV_PLAN_NO_PRESET);
  // A handle with nothing loaded gives the same reason as a null handle.
  PresetHandle* empty = createPreset();
  EXPECT_EQ(kvLiveStart(r, empty, &request), 0);
  EXPECT_EQ(kvLiveReason(r), KV_PLAN_NO_PRESET);
  EXPECT_EQ(kvLiveStart(nullptr, handle, &request), 0);
  // A live render does not hold on to its handle.
  ASSERT_EQ(kvLiveStart(r, handle, &request), 1);
  deletePreset(handle);
  EXPECT_EQ(kvLiveRender(r, nullptr, 0, frames, 64), 1);
  deletePreset(empty);
  kvDeleteRenderer(r);
}

TEST(LiveRender, ParameterListReadsBack) {
  ASSERT_GE(kvParameterCount(), 30);
  const Preset p = kv::golden::allEffects();
  const std::vector<uint8_t> image = p.fileImage(2, 15);
  PresetHandle* handle = createPreset();
  ASSERT_EQ(kvLoadPresetFromMemory(handle, image.data(), image.size()), 1);
  KvRenderer* r = kvCreateRenderer();
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  ASSERT_EQ(kvLiveStart(r, handle, &request), 1);
  int16_t frames[2 * 16];
  std::vector<std::string> names;
  for (int32_t i = 0; i < kvParameterCount(); ++i) {
    KvParameterInfo info{};
    ASSERT_EQ(kvParameterInfo(i, &info), 1);
    ASSERT_NE(info.name, nullptr);
    ASSERT_NE(info.unit, nullptr);
    names.emplace_back(info.name);
    EXPECT_LE(info.minimum, info.defaultValue) << info.name;
    EXPECT_GE(info.maximum, info.defaultValue) << info.name;
    for (const int32_t v : {info.minimum, info.maximum, (info.minimum + info.maximum) / 2}) {
      // Frame 3 puts the change inside the block, and the value read after the call shows that it
      // was taken unchanged.
      const KvLiveEvent e{3, KV_LIVE_PARAMETER, i, v};
      ASSERT_EQ(kvLiveRender(r, &e, 1, frames, 16), 1) << info.name;
      int32_t got = -1;
      ASSERT_EQ(kvLiveParameter(r, i, &got), 1);
      EXPECT_EQ(got, v) << info.name;
    }
  }
  // Sorting brings equal names side by side, so adjacent_find returning the end means that no name
  // occurs twice.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(kvParameterInfo(kvParameterCount(), nullptr), 0);
  EXPECT_EQ(kvParameterInfo(-1, nullptr), 0);
  kvDeleteRenderer(r);
  deletePreset(handle);
}

// Invariant: nothing allocates inside the call, and a host's flush-to-zero
// mode changes no frame.
TEST(LiveRender, NoAllocationAndTheHostsFloatModeStaysOutside) {
  const LiveCase& c = kv::live::cases()[3];
  RenderRequest request = requestOf(c);
  const std::vector<uint8_t> image = c.preset.fileImage(2, 15);
  PresetHandle* handle = createPreset();
  ASSERT_EQ(kvLoadPresetFromMemory(handle, image.data(), image.size()), 1);
  const int64_t n = 20000;
  const std::vector<KvLiveEvent> events = mixedEvents(c.preset, 99, n);
  const Frames reference = kv::live::render(c.preset, request, events, n, 100);
  KvRenderer* r = kvCreateRenderer();
  ASSERT_EQ(kvLiveStart(r, handle, &request), 1);
  Frames frames(2 * n);
#if defined(__SSE2__)
  const unsigned int mode = _mm_getcsr();
  _mm_setcsr(mode | 0x8040);  // flush to zero, denormals are zero
#endif
  long during = 0;
  size_t next = 0;
  for (int64_t at = 0; at < n; at += 100) {
    // The event list is built, and may allocate, before the first load of the counter, so only the
    // render call lies between the two loads.
    std::vector<KvLiveEvent> block;
    while (next < events.size() && events[next].frame < at + 100) {
      KvLiveEvent e = events[next++];
      e.frame -= static_cast<int32_t>(at);
      block.push_back(e);
    }
    const long before = allocations.load();
    const int32_t ok = kvLiveRender(r, block.data(), static_cast<int32_t>(block.size()),
                                    frames.data() + 2 * at, 100);
    during += allocations.load() - before;
    ASSERT_EQ(ok, 1);
  }
#if defined(__SSE2__)
  // The whole register is compared, so the sticky exception flags have to be as they were before
  // the calls too. The mode is put back before the frames are compared.
  EXPECT_EQ(_mm_getcsr(), mode | 0x8040);
  _mm_setcsr(mode);
#endif
  EXPECT_EQ(during, 0);
  EXPECT_EQ(frames, reference);
  kvDeleteRenderer(r);
  deletePreset(handle);
}

}  // namespace

namespace {

// The live parameters are fields of the preset's JSON form, within their useful ranges.
TEST(LiveRender, ParametersAreFieldsOfThePreset) {
  for (int32_t i = 0; i < kvParameterCount(); ++i) {
    KvParameterInfo info;
    ASSERT_EQ(kvParameterInfo(i, &info), 1);
    const std::string name = info.name;
    // rfind with position 0 matches the prefix at the start of the name alone. These parameters
    // are left out because the lookups below need a field of the preset.
    if (name.rfind("live.", 0) == 0) {
      continue;
    }
    const kv::presetio::NumericField& field = kv::presetio::numericField(name);
    // Within what the sound uses, so that no live value draws the tool's warning.
    EXPECT_GE(info.minimum, field.useful.min) << name;
    EXPECT_LE(info.maximum, field.useful.max) << name;
    // The listed default has to be the value that a newly made Preset holds.
    EXPECT_EQ(kv::presetio::getField(Preset{}, name), info.defaultValue) << name;
  }
}

}  // namespace
