// Handles under load: many create, load, render, delete cycles over valid,
// truncated, legacy and failing files leak nothing and do not grow (leaks
// are reported by LeakSanitizer in the sanitizer build; growth is measured
// in the plain build), and interleaved renders on several handles leave
// every handle's buffer as it was until that handle renders again.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/preset_handle.h"
#include "kv2wav.h"
#include "robustness_files.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV2WAV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV2WAV_ASAN 1
#endif
#endif

namespace kv::robust {
namespace {

constexpr int kCycles = 10000;

// Resident set now, in kB.
long residentKb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
      resident = 0;
    }
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ASan and valgrind keep freed blocks back and keep memory of their own, so only a
// plain run can tell.
bool residentTells() {
#ifdef KV2WAV_ASAN
  return false;
#else
  const char* preload = std::getenv("LD_PRELOAD");
  return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
#endif
}

long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Input {
  std::string path;
  RenderRequest request;
};

std::vector<Input> lifecycleInputs(const TempFolder& folder) {
  Preset sequence = tinyNote();
  sequence.sequenceOff = 0;
  sequence.sequenceOn = 1;
  sequence.notes[0] = 24;
  sequence.notes[3] = 31;
  Preset effects = golden::allEffects();
  std::vector<uint8_t> truncated = imageOf(tinyNote());
  truncated.resize(5000);
  std::vector<uint8_t> legacy = imageOf(tinyNote());
  legacy[5] = 1;
  std::vector<uint8_t> badMagic = imageOf(tinyNote());
  badMagic[0] = 'X';
  Preset negativeTail = tinyNote();
  negativeTail.tailTicks = -1;
  return {
      {folder.write("tiny", imageOf(tinyNote())), request()},
      {folder.write("sequence", imageOf(sequence)), request(30, 8000)},
      {folder.write("effects", imageOf(effects)), request(-1, 16000)},
      {folder.write("revision0", imageOf(tinyNote(), 0)), request(-1, -1, 0)},
      {folder.write("truncated", truncated), request()},
      {folder.write("legacy", legacy), request()},
      {folder.write("magic", badMagic), request()},
      {folder.missing(), request()},
      {folder.write("negative_tail", imageOf(negativeTail)), request()},
  };
}

// One cycle; some cycles also render twice or load a second file into the
// handle before deleting it.
void cycle(const std::vector<Input>& inputs, int i) {
  PresetHandle* h = createPreset();
  ASSERT_NE(h, nullptr);
  const Input& in = inputs[static_cast<size_t>(i) % inputs.size()];
  if (loadPreset(h, in.path.c_str()) == 1) {
    RenderRequest r = in.request;
    genPreset(h, &r);
    if (i % 7 == 0) {
      r = in.request;
      genPreset(h, &r);
    }
  }
  if (i % 5 == 0) {
    const Input& next = inputs[static_cast<size_t>(i / 5) % inputs.size()];
    if (loadPreset(h, next.path.c_str()) == 1) {
      RenderRequest r = next.request;
      genPreset(h, &r);
    }
  }
  deletePreset(h);
}

TEST(Lifecycle, ManyCyclesDoNotGrow) {
  TempFolder folder;
  const std::vector<Input> inputs = lifecycleInputs(folder);
  constexpr int kWarmUp = 1000;
  for (int i = 0; i < kWarmUp; ++i) {
    cycle(inputs, i);
  }
  const long settled = residentKb();
  for (int i = kWarmUp; i < kCycles; ++i) {
    cycle(inputs, i);
  }
  const long grown = residentKb() - settled;
  RecordProperty("peak_rss_kb", static_cast<int>(peakResidentKb()));
  RecordProperty("rss_growth_kb", static_cast<int>(grown));
  std::printf("%d cycles: peak RSS %ld kB, growth after warm-up %ld kB\n", kCycles,
              peakResidentKb(), grown);
  if (residentTells()) {
    EXPECT_LT(grown, 1024) << "resident memory grows with the cycles";
  }
}

// A renderer's delay lines (3 MB) are touched only as its effects use them: making
// renderers does not make them resident.
TEST(Lifecycle, NewRenderersLeaveTheirLinesUntouched) {
  constexpr int kRenderers = 8;
  const long before = residentKb();
  std::vector<KvRenderer*> renderers;
  for (int i = 0; i < kRenderers; ++i) {
    renderers.push_back(kvCreateRenderer());
    ASSERT_NE(renderers.back(), nullptr);
  }
  const long grown = residentKb() - before;
  for (KvRenderer* r : renderers) {
    kvDeleteRenderer(r);
  }
  std::printf("%d new renderers: resident memory grew by %ld kB\n", kRenderers, grown);
  if (residentTells()) {
    EXPECT_LT(grown, kRenderers * 1024L);
  }
}

TEST(Lifecycle, InterleavedRendersKeepEachBuffer) {
  TempFolder folder;
  const std::vector<Input> all = lifecycleInputs(folder);
  const std::vector<Input> inputs = {all[0], all[1], all[2], all[5]};  // own ones and a legacy one
  std::vector<PresetHandle*> handles;
  for (const Input& in : inputs) {
    handles.push_back(createPreset());
    ASSERT_EQ(loadPreset(handles.back(), in.path.c_str()), 1);
  }
  struct Held {
    const uint32_t* samples = nullptr;
    int32_t sampleCount = 0;
    uint64_t hash = 0;
  };
  std::vector<Held> held(handles.size());
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < handles.size(); ++k) {
      RenderRequest r = inputs[k].request;
      ASSERT_EQ(genPreset(handles[k], &r), 1);
      ASSERT_NE(r.samples, nullptr);
      held[k] = {r.samples, r.sampleCount, hashFrames(r.samples, r.sampleCount / 2)};
      for (size_t j = 0; j < handles.size(); ++j) {
        if (held[j].samples == nullptr) {
          continue;
        }
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ", render " << k << ", buffer " << j);
        EXPECT_EQ(hashFrames(held[j].samples, held[j].sampleCount / 2), held[j].hash);
        if (handles[j]->legacyHandle == 0) {
          EXPECT_EQ(handles[j]->samples, held[j].samples);
          EXPECT_EQ(handles[j]->frameCount * 2, held[j].sampleCount);
        }
      }
    }
  }
  for (PresetHandle* h : handles) {
    deletePreset(h);
  }
}

}  // namespace
}  // namespace kv::robust
