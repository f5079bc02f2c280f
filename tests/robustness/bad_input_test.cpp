// Bad files and requests as a host meets them: what loadPreset, genPreset
// and getLastLoadError report, and that a render that succeeds has exactly
// the frames its lengths give (the sanitizer build checks that every one of
// them lies inside the buffer). The table in docs/API.md lists the same rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/preset_handle.h"
#include "kv2wav.h"
#include "kv2wav16.h"
#include "preset_harness.h"
#include "robustness_files.h"

namespace kv::robust {
namespace {

// Feeds damaged files, out-of-range preset fields and extreme requests through the default exports
// and checks each outcome against one table. A row builds its file image on demand, and the
// parameterised test loads it from disk and again from memory, expecting the same result and error
// from both. It then asks the planner for the frame count before rendering through the same
// handle, so plan and render are held to one expected number. Rows marked as count-only stop after
// the count.
constexpr int32_t kFail = -1;  // no frames: the render fails

// One row of the table. Members are filled by position, so their order must match the rows; a row
// that leaves out the last one is rendered in full. A row whose load fails still states frames, as
// kFail, because the test goes on to plan and render with the empty handle.
struct Case {
  const char* what;
  std::function<std::vector<uint8_t>()> file;  // empty: a path that does not exist
  RenderRequest request;
  int32_t load;        // loadPreset's result
  uint32_t loadError;  // getLastLoadError after the load
  int64_t frames;      // frames of the render, or kFail
  // Too long to render in a test: only the frame count is checked, with the
  // driver's own stream set-up.
  bool countOnly = false;
};

// The edit is captured by value because it runs long after the table is built, and more than once
// per row. Every call starts from a new tinyNote, so repeated calls give identical bytes.
std::function<std::vector<uint8_t>()> tiny(std::function<void(Preset&)> edit) {
  return [edit] {
    Preset p = tinyNote();
    edit(p);
    return imageOf(p);
  };
}

// Unlike tiny, this edits the finished image, which reaches headers and truncations that the
// project's own writer would not produce.
std::function<std::vector<uint8_t>()> bytes(std::function<void(std::vector<uint8_t>&)> edit) {
  return [edit] {
    std::vector<uint8_t> b = imageOf(tinyNote());
    edit(b);
    return b;
  };
}

// Stores the low byte first, whatever the host's byte order: -1 becomes ff ff and 3 becomes 03 00.
// It overwrites in place, so at + 1 must lie inside the image. The rows use offset 5 for the file
// version and 7 for the revision.
void put16(std::vector<uint8_t>& b, size_t at, int16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xff);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

// Switches every envelope on as well, so that the times of all of them take part and not just
// those of the first.
void allTimes(Preset& p, int16_t t) {
  for (EnvelopeSettings& e : p.envelopes) {
    e.off = 0;
    for (int16_t& v : e.times) {
      v = t;
    }
  }
}

// Gives the echo a feedback to work with, so the extreme delays and depths below meet an effect
// that is switched on.
void echoOn(Preset& p) {
  p.effects.fxBypass = 0;
  p.effects.fxFeedback = 60;
}

// Built on first use, because the suite registration below calls this during static
// initialisation. The expected lengths rest on a tick of 5292 / tempo samples, 44.1 at tempo 120.
// A note pass is brought up to a multiple of 16 and gains a full 16 when it is already one: 882
// gives 896, 0 gives 16, and 105840 at tempo 1 gives 105856.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Files the reader refuses: no preset, so no render.
      {"missing file", nullptr, request(), 0, 1, kFail},
      {"4 bytes", bytes([](auto& b) { b.resize(4); }), request(), 0, 0, kFail},
      {"8 bytes: revision missing", bytes([](auto& b) { b.resize(8); }), request(), 0, 0, kFail},
      {"wrong magic", bytes([](auto& b) { b[4] = 'h'; }), request(), 0, 2, kFail},
      {"file version 3", bytes([](auto& b) { put16(b, 5, 3); }), request(), 0, 2, kFail},
      {"ends inside the body", bytes([](auto& b) { b.resize(4000); }), request(), 0, 3, kFail},
      {"revision 5 ends inside the comment", bytes([](auto& b) {
         put16(b, 7, 5);
         b.resize(6500);
       }),
       request(), 0, 3, kFail},
      // Files that load; the render decides.
      {"version -1: handed to kv2wav16", bytes([](auto& b) { put16(b, 5, -1); }), request(), 1, 0,
       KV2WAV16_FRAMES},
      {"revision 0 (no comment block)", [] { return imageOf(tinyNote(), 0); }, request(), 1, 0,
       kTinyFrames},
      {"stored tempo 0 loads as 120", tiny([](Preset& p) { p.tempo = 0; }), request(), 1, 0,
       kTinyFrames},
      {"stored tempo -1", tiny([](Preset& p) { p.tempo = -1; }), request(), 1, 0, kFail},
      {"stored tempo -1, request tempo 120", tiny([](Preset& p) { p.tempo = -1; }),
       request(-1, 120), 1, 0, kTinyFrames},
      {"request tempo 0", tiny([](Preset&) {}), request(-1, 0), 1, 0, kFail},
      {"request tempo 32768 (-32768 in 16 bits)", tiny([](Preset&) {}), request(-1, 32768), 1, 0,
       kFail},
      {"request tempo 65536 (0 in 16 bits)", tiny([](Preset&) {}), request(-1, 65536), 1, 0, kFail},
      {"request tempo 65656 (120 in 16 bits)", tiny([](Preset&) {}), request(-1, 65656), 1, 0,
       kTinyFrames},
      {"tailTicks -1", tiny([](Preset& p) { p.tailTicks = -1; }), request(), 1, 0, kFail},
      {"tailTicks -32768", tiny([](Preset& p) { p.tailTicks = -32768; }), request(), 1, 0, kFail},
      {"tailTicks -1 plus the echo delay of 40 ticks", tiny([](Preset& p) {
         // The sign of the tail counts after the options have added to it: -1 + 40 leaves 39
         // ticks, and 39 * 44.1 = 1719.9 is cut to 1719. Alone, -1 is refused even though 896 less
         // one tick would still be positive.
         p.tailTicks = -1;
         p.renderOptions = kRenderAddDelay;
       }),
       request(), 1, 0, 1719 + kTinyFrames},
      {"tailTicks -2000 plus the release pass", tiny([](Preset& p) {
         // The release pass adds 2000 ticks, which cancels this tail exactly and leaves the bare
         // pass.
         p.tailTicks = -2000;
         p.renderOptions = kRenderReleasePass;
       }),
       request(), 1, 0, kTinyFrames},
      {"repeatCount -1", tiny([](Preset& p) { p.repeatCount = -1; }), request(), 1, 0, kFail},
      {"repeatCount -32768", tiny([](Preset& p) { p.repeatCount = -32768; }), request(), 1, 0,
       kFail},
      {"repeatCount -1 with a tail longer than a pass", tiny([](Preset& p) {
         // A negative count subtracts passes. The render is accepted because the 4410 frames of
         // tail outweigh the 896 taken away; without the tail the total would be -896.
         p.repeatCount = -1;
         p.tailTicks = 100;
       }),
       request(), 1, 0, 4410 - kTinyFrames},
      {"repeatCount 32767 of 16-frame passes", tiny([](Preset& p) {
         p.repeatCount = 32767;
         // With no note time left the pass is the minimum of 16 frames, so even the largest count
         // gives only 524272 frames.
         p.envelopes[0].times[1] = 0;
       }),
       request(), 1, 0, 32767 * 16},
      {"repeatCount 32767 of 17648-frame passes: beyond the limit",
       [] {
         // 32767 * 17648 is 578272016 frames, which is refused, while the count-only row of
         // 433507216 frames is accepted: the limit lies between them.
         Preset p = golden::plainNote();
         p.repeatCount = 32767;
         return imageOf(p);
       },
       request(), 1, 0, kFail},
      {"envelope times all -1 (count as 0)", tiny([](Preset& p) { allTimes(p, -1); }), request(), 1,
       0, 16},
      {"envelope times all 32767, every level on, tempo 60", tiny([](Preset& p) {
         // Tempo 60 doubles the samples per tick, so the lengths that fit at tempo 120 come to
         // about 867 million frames here.
         allTimes(p, 32767);
         for (int16_t& v : p.envelopes[0].levels) {
           v = 255;
         }
       }),
       request(-1, 60), 1, 0, kFail},
      {"envelope times all 32767, every level on, tempo 120", tiny([](Preset& p) {
         // The accepted twin of the row above. At one 32-bit word per frame its buffer would take
         // about 1.7 GB, hence count-only.
         allTimes(p, 32767);
         for (int16_t& v : p.envelopes[0].levels) {
           v = 255;
         }
       }),
       request(), 1, 0, 433507216, true},
      {"tempo 1, tailTicks 1000", tiny([](Preset& p) { p.tailTicks = 1000; }), request(-1, 1), 1, 0,
       5397856},
      {"tempo 1, tailTicks 32767", tiny([](Preset& p) { p.tailTicks = 32767; }), request(-1, 1), 1,
       0, 173508820, true},
      {"tempo 1, every length at its largest", tiny([](Preset& p) {
         // The repeated passes alone are 32767 * 105856, about 3.5 billion frames, more than a
         // 32-bit count can hold.
         p.tailTicks = 32767;
         p.repeatCount = 32767;
         p.effects.fxDelay = 32767;
         p.renderOptions = kRenderAddDelay | kRenderReleasePass;
       }),
       request(-1, 1), 1, 0, kFail},
      {"fxDelay -32768", tiny([](Preset& p) {
         // Without kRenderAddDelay the delay has no part in the length, so even this value leaves
         // the plain pass.
         echoOn(p);
         p.effects.fxDelay = -32768;
       }),
       request(), 1, 0, kTinyFrames},
      {"fxDelay -32768 added to the length", tiny([](Preset& p) {
         echoOn(p);
         p.effects.fxDelay = -32768;
         p.renderOptions = kRenderAddDelay;
       }),
       request(), 1, 0, kFail},
      {"fxDelay -32768 added, tailTicks 32767 and the release pass", tiny([](Preset& p) {
         // The extremes nearly cancel: 32767 - 32768 + 2000 = 1999 ticks, and 1999 * 44.1 =
         // 88155.9 is cut to 88155.
         echoOn(p);
         p.effects.fxDelay = -32768;
         p.tailTicks = 32767;
         p.renderOptions = kRenderAddDelay | kRenderReleasePass;
       }),
       request(), 1, 0, 88155 + kTinyFrames},
      {"fxDelay 32767", tiny([](Preset& p) {
         echoOn(p);
         p.effects.fxDelay = 32767;
       }),
       request(), 1, 0, kTinyFrames},
      {"fxDelay 32767 at tempo 1", tiny([](Preset& p) {
         echoOn(p);
         p.effects.fxDelay = 32767;
       }),
       request(-1, 1), 1, 0, 105856},
      {"fxDelay 32767 added to the length, tempo 1000", tiny([](Preset& p) {
         // A tick is 5.292 samples at tempo 1000. The delay gives 173402 and the pass 105, brought
         // up to 112, together 173514.
         echoOn(p);
         p.effects.fxDelay = 32767;
         p.renderOptions = kRenderAddDelay;
       }),
       request(-1, 1000), 1, 0, 173514},
      {"fxDepth 32767", tiny([](Preset& p) {
         echoOn(p);
         p.effects.fxDepth = 32767;
         p.effects.fxPeriod = 100;
       }),
       request(), 1, 0, kTinyFrames},
      {"fxDepth -32768", tiny([](Preset& p) {
         echoOn(p);
         p.effects.fxDepth = -32768;
         p.effects.fxPeriod = -1;
       }),
       request(), 1, 0, kTinyFrames},
      {"request key 100000 (-31072 in 16 bits)", tiny([](Preset&) {}), request(100000), 1, 0,
       kTinyFrames},
      {"stored key -32768, sequence transposed to key 72", tiny([](Preset& p) {
         // The stored key is as far from the requested 72 as 16 bits allow, which stretches the
         // transposition. The length comes from the one requested bar, 2000 ticks or 88200 frames,
         // and is not brought up to a multiple of 16.
         p.key = -32768;
         p.sequenceOff = 0;
         p.notes[0] = 10;
         p.notes[5] = 72;
       }),
       request(72), 1, 0, 88200},
  };
  return table;
}

// The parameter is an index into cases(), not the row itself.
class BadInput : public testing::TestWithParam<size_t> {};

// The order matters: the load error is read before the render, since genPreset replaces it, and
// the frames are read before the handle is deleted.
TEST_P(BadInput, LoadAndRenderResults) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.what);
  TempFolder folder;
  const std::string path = c.file ? folder.write("preset", c.file()) : folder.missing();
  PresetHandle* h = createPreset();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(loadPreset(h, path.c_str()), c.load);
  EXPECT_EQ(lastError(h), c.loadError);
  // A missing file has no bytes to offer, so only rows with a file are loaded from memory. A
  // second handle keeps the first one's state for the render.
  if (c.file) {
    const std::vector<uint8_t> image = c.file();
    PresetHandle* fromMemory = createPreset();
    EXPECT_EQ(kvLoadPresetFromMemory(fromMemory, image.data(), image.size()), c.load);
    EXPECT_EQ(lastError(fromMemory), c.loadError) << "loaded from memory";
    deletePreset(fromMemory);
  }

  // A copy, because genPreset writes the buffer and its count into the request and the table is
  // const.
  RenderRequest r = c.request;
  if (c.countOnly) {
    ASSERT_NE(h->preset, nullptr);
    fuzz::FuzzRequest planned;
    planned.key = r.key;
    planned.tempo = r.tempo;
    planned.options = r.sequenceBars != 0 ? fuzz::kPlaySequence : 0;
    EXPECT_EQ(fuzz::plannedFrames(h, planned), c.frames);
    deletePreset(h);
    return;
  }
  // Both start at -1, a value no row expects, so a planner that left them unwritten would fail the
  // checks; a refused plan must set the count to 0.
  int64_t planned = -1;
  int32_t reason = -1;
  const int32_t plan = kvPlanPreset(h, &r, &planned, &reason);
  if (h->legacyHandle != 0) {
    EXPECT_EQ(reason, KV_PLAN_LEGACY);
  } else {
    // A file that did not load must be refused here too, with no frames, just like a preset whose
    // lengths are invalid.
    EXPECT_EQ(plan, c.frames == kFail ? 0 : 1) << "reason " << reason;
    EXPECT_EQ(planned, c.frames == kFail ? 0 : c.frames);
  }
  const int32_t rendered = genPreset(h, &r);
  if (c.frames == kFail) {
    EXPECT_EQ(rendered, 0);
    // A failed render of a loaded preset reports 3. After a failed load the earlier code has to
    // survive, for example 2 for a wrong magic.
    EXPECT_EQ(lastError(h), c.load == 1 ? 3u : c.loadError);
    EXPECT_EQ(h->samples, nullptr);
    EXPECT_EQ(testPreset(h), 0);
  } else {
    ASSERT_EQ(rendered, 1);
    EXPECT_EQ(lastError(h), 0u);
    // sampleCount counts two samples per frame while the buffer holds one 32-bit word per frame,
    // hence the halving below.
    EXPECT_EQ(r.sampleCount, 2 * c.frames);
    ASSERT_NE(r.samples, nullptr);
    touchFrames(r.samples, r.sampleCount / 2);
  }
  deletePreset(h);
}

// The range runs over the table's size, so a new row becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P(Rows, BadInput, testing::Range<size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<size_t>& row) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique: "tailTicks -1" becomes "tailTicks__1". Two rows that differ
                           // only in punctuation would collide.
                           std::string name = cases()[row.param].what;
                           for (char& ch : name) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char can have.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace kv::robust
