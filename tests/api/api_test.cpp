/*
 * Checks the preset library through its exported calls: load, plan, render, dump and error lookup,
 * both for files it renders itself and for older versions handed to kv2wav16. The Api fixture
 * gives its tests one handle and a working directory of their own; loadImage sends a FileImage
 * through a real file into that handle, and lastError reads the handle's code back. Tests compare
 * return values with the handle's fields and with what the call wrote into the request. Order
 * matters within a test, because the handle carries its preset, buffer and error code from one
 * call to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/preset_handle.h"
#include "kv2wav.h"
#include "kv2wav16.h"
#include "preset/test_files.h"

namespace {

namespace fs = std::filesystem;
using kvtest::FileImage;
using kvtest::TempFile;

// Points TMPDIR at a folder while it lives.
class TempFolder {
 public:
  explicit TempFolder(const fs::path& folder) {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    // Copied before setenv runs, which may invalidate the string getenv returned.
    old_ = had_ ? old : "";
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolder() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // A copy would restore TMPDIR a second time, when its own life ends.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

 private:
  // Tells an unset TMPDIR from an empty one, since old_ is empty for both.
  bool had_ = false;
  std::string old_;
};

// Each test runs in a fresh working directory, where the dump file lands.
class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = kvtest::tempPath("dir");
    fs::create_directories(dir_);
    fs::current_path(dir_);
    handle_ = createPreset();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    deletePreset(handle_);
    // Leaves dir_ before removing it, so the process does not stay in a deleted directory and the
    // next SetUp can read its current path.
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  int32_t loadImage(const FileImage& image) {
    TempFile file(image.write());
    return loadPreset(handle_, file.c_str());
  }
  // Nine bytes are just enough: LoadResultsAndCodes expects an 8-byte image to be refused as too
  // short. The version sits at byte 5; the tests use 1, 0 and -3 as older ones, while 3 counts as
  // too new.
  static FileImage legacyImage(int16_t version = 1) {
    FileImage image(15, 9);
    image.put16(5, version);
    return image;
  }
  uint32_t lastError() const { return getLastLoadError(reinterpret_cast<uintptr_t>(handle_)); }
  static bool dumpExists() { return fs::exists("DULL.PCM"); }

  fs::path home_;
  fs::path dir_;
  PresetHandle* handle_ = nullptr;
};

TEST_F(Api, FreshHandleIsEmpty) {
  EXPECT_EQ(handle_->loadResult, 0);
  EXPECT_EQ(handle_->legacyHandle, 0u);
  EXPECT_EQ(handle_->loadError, 0);
  EXPECT_EQ(handle_->samples, nullptr);
  // Read before genPreset, because a failed render can change the code.
  EXPECT_EQ(lastError(), 0u);
  RenderRequest request{};
  EXPECT_EQ(genPreset(handle_, &request), 0);
  EXPECT_EQ(testPreset(handle_), 0);
  EXPECT_FALSE(dumpExists());
  EXPECT_EQ(genPreset(nullptr, &request), 0);
}

// The low half of each frame comes first: 0x80007fff gives 32767, then -32768, and 0x0001ffff
// gives -1, then 1. sampleCount counts single channel values, so two frames make 4.
TEST(ApiSamples, SampleAtReadsInterleavedChannels) {
  const uint32_t frames[] = {0x80007fffu, 0x0001ffffu};
  RenderRequest request{};
  request.samples = frames;
  request.sampleCount = 4;
  const int16_t expected[] = {32767, -32768, -1, 1};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kvSampleAt(&request, i), expected[i]) << i;
  }
}

// Each failed load's code, and the library's words for it.
TEST_F(Api, LoadResultsAndCodes) {
  struct Case {
    const char* what;
    FileImage image;
    int32_t result;
    uint32_t code;
    const char* text;
  };
  FileImage badMagic(15);
  badMagic.bytes[0] = 's';
  FileImage newer(15);
  newer.put16(5, 3);
  // A file too short for its header fails with code 0, the code a good load also leaves, so
  // success has to be read from the result and not from the code.
  const Case cases[] = {
      {"good", FileImage(15), 1, 0, nullptr},
      {"bad magic", badMagic, 0, 2, "is not a preset file, or of a newer file version"},
      {"version 3", newer, 0, 2, "is not a preset file, or of a newer file version"},
      {"short body", FileImage(15, 5000), 0, 3, "ends early"},
      {"short header", FileImage(15, 6), 0, 0, "is too short to be a preset file"},
      {"no revision", FileImage(15, 8), 0, 0, "is too short to be a preset file"},
  };
  // One handle runs through the whole list, so each load must also replace what the previous one
  // recorded.
  for (const Case& c : cases) {
    EXPECT_EQ(loadImage(c.image), c.result) << c.what;
    EXPECT_EQ(lastError(), c.code) << c.what;
    EXPECT_EQ(handle_->loadResult, c.result) << c.what;
    EXPECT_EQ(handle_->legacyHandle, 0u) << c.what;
    // The record exists even after a failed load; a non-null preset therefore does not mean that
    // something was loaded.
    EXPECT_NE(handle_->preset, nullptr) << c.what;
    if (c.text != nullptr) {
      EXPECT_STREQ(kvLoadErrorText(static_cast<int32_t>(lastError())), c.text) << c.what;
    }
  }
  EXPECT_EQ(loadPreset(handle_, kvtest::tempPath("absent").c_str()), 0);
  EXPECT_EQ(lastError(), 1u);
  EXPECT_STREQ(kvLoadErrorText(1), "cannot be opened");
  EXPECT_EQ(handle_->loadResult, 0);
  // Codes outside the known ones share one general phrase instead of returning null.
  for (const int32_t unknown : {4, 666, -1}) {
    EXPECT_STREQ(kvLoadErrorText(unknown), "cannot be loaded") << unknown;
  }
}

// Every reason kvPlanPreset gives, from a request that gives it, in words.
TEST_F(Api, PlanReasonsInWords) {
  struct Case {
    const char* what;
    FileImage image;  // empty: nothing loaded
    int32_t tempo;
    int32_t reason;
    const char* text;
  };
  FileImage negativeTail(15);
  negativeTail.put16(kvtest::kTailTicks, -5);
  // A tempo of -1 passes while 0 is refused, so -1 is not read as a tempo in spite of the wording
  // of the reason.
  const Case cases[] = {
      {"fine", FileImage(15), -1, KV_PLAN_OK,
       "nothing in the preset or the request stops the render"},
      {"nothing loaded", FileImage(15, 0), -1, KV_PLAN_NO_PRESET, "no preset loaded"},
      {"tempo 0", FileImage(15), 0, KV_PLAN_TEMPO, "the tempo is 0 or below"},
      {"negative tail", negativeTail, -1, KV_PLAN_NEGATIVE_LENGTH,
       "a negative tail, repeat count or added echo delay"},
      {"older version", legacyImage(), -1, KV_PLAN_LEGACY,
       "an older file version: the legacy library decides its length"},
  };
  for (const Case& c : cases) {
    // The result is ignored on purpose: the empty image must fail to load for its case to hold.
    loadImage(c.image);
    RenderRequest request{};
    request.key = -1;
    request.tempo = c.tempo;
    request.sequenceBars = 1;
    // Starts at a value that is no plan reason, so a call that leaves it unwritten fails the
    // comparison. The frame count is passed as null, since a caller may want the reason alone.
    int32_t reason = -1;
    kvPlanPreset(handle_, &request, nullptr, &reason);
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_STREQ(kvPlanReasonText(reason), c.text) << c.what;
  }
  // Checked by its words only. 536870911 is 2^29 - 1, and at 44100 frames a second that is about
  // 12173.9 s, shown as 12174.
  EXPECT_STREQ(kvPlanReasonText(KV_PLAN_TOO_LONG),
               "longer than the 536870911-frame limit (12174 s)");
  for (const int32_t unknown : {6, -1}) {
    EXPECT_STREQ(kvPlanReasonText(unknown), "an unknown reason") << unknown;
  }
}

// Bytes in memory load as a file holding them: the same result, code, handle
// state and record; the older version's bytes reach kv2wav16 through a file
// that is gone afterwards.
TEST_F(Api, LoadFromMemoryMatchesTheFile) {
  FileImage badMagic(15);
  badMagic.bytes[0] = 's';
  FileImage newer(15);
  newer.put16(5, 3);
  FileImage keyed(15);
  keyed.put16(kvtest::kKey, 30);
  FileImage longer(15);
  // Bytes after the end of the record must make no difference between the two ways of loading.
  longer.bytes.resize(longer.bytes.size() + 100, 7);
  // The order is part of the test: failures follow good loads and one older version follows
  // another, so both handles must drop their earlier state in the same way.
  const FileImage images[] = {
      FileImage(15),
      keyed,
      longer,
      FileImage(0, 6251),
      badMagic,
      newer,
      FileImage(15, 5000),
      FileImage(15, 6),
      FileImage(15, 0),
      legacyImage(1),
      legacyImage(-3),
      legacyImage(1),
  };
  // A folder of its own, empty at the start, makes any leftover file visible.
  const fs::path temp = dir_ / "tmp";
  fs::create_directories(temp);
  PresetHandle* fromFile = createPreset();
  for (size_t i = 0; i < std::size(images); ++i) {
    SCOPED_TRACE(i);
    const FileImage& image = images[i];
    TempFile file(image.write());
    const int32_t fileResult = loadPreset(fromFile, file.c_str());
    int32_t memoryResult;
    {
      // TMPDIR is redirected for the memory load alone; the inner block restores it before the
      // next round writes its image.
      const TempFolder folder(temp);
      memoryResult = kvLoadPresetFromMemory(handle_, image.bytes.data(), image.bytes.size());
    }
    EXPECT_EQ(memoryResult, fileResult);
    EXPECT_EQ(lastError(), getLastLoadError(reinterpret_cast<uintptr_t>(fromFile)));
    EXPECT_EQ(handle_->loadResult, fromFile->loadResult);
    // The handle values themselves may differ, so only their presence is compared.
    EXPECT_EQ(handle_->legacyHandle != 0, fromFile->legacyHandle != 0);
    if (fileResult == 1 && fromFile->legacyHandle == 0) {
      EXPECT_EQ(handle_->preset->fileImage(2, 15), fromFile->preset->fileImage(2, 15));
    }
    // Checked while the preset is still loaded: the temporary file must be gone once the load
    // returns, not when the handle is deleted.
    EXPECT_TRUE(fs::is_empty(temp)) << "a temporary file stayed";
  }
  deletePreset(fromFile);

  // Null with a non-zero size reports code 1, like a file that cannot be opened; null with size 0
  // counts as an empty file and leaves code 0. Both return 0.
  EXPECT_EQ(kvLoadPresetFromMemory(handle_, nullptr, 10), 0);
  EXPECT_EQ(lastError(), 1u);
  EXPECT_EQ(kvLoadPresetFromMemory(handle_, nullptr, 0), 0);
  EXPECT_EQ(lastError(), 0u) << "as an empty file";
  EXPECT_EQ(kvLoadPresetFromMemory(nullptr, images[0].bytes.data(), images[0].bytes.size()), 0);

  // Without a temporary folder the older version cannot reach kv2wav16.
  const FileImage legacy = legacyImage();
  const TempFolder absent(dir_ / "absent");
  EXPECT_EQ(kvLoadPresetFromMemory(handle_, legacy.bytes.data(), legacy.bytes.size()), 0);
  EXPECT_EQ(lastError(), 1u);
  EXPECT_EQ(handle_->legacyHandle, 0u);
  EXPECT_EQ(handle_->loadResult, 0);
}

TEST_F(Api, LoadReadsTheFileIntoTheRecord) {
  FileImage image(15);
  image.put16(kvtest::kKey, 30);
  ASSERT_EQ(loadImage(image), 1);
  EXPECT_EQ(handle_->preset->key, 30);
  // The test never sets the tempo, so 120 is what FileImage itself puts there.
  EXPECT_EQ(handle_->preset->tempo, 120);
}

TEST_F(Api, OwnRenderPathClearsTheLegacyFlag) {
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  RenderRequest request{};
  // The legacy bit goes in already set, so the render has to clear it; 0x100 is a bystander that
  // shows the other bits are kept.
  request.flags = KV2WAV_FLAG_LEGACY | 0x100;
  request.key = -1;
  request.tempo = -1;
  genPreset(handle_, &request);
  EXPECT_EQ(request.flags & KV2WAV_FLAG_LEGACY, 0u);
  EXPECT_EQ(request.flags & 0x100, 0x100u);
}

TEST_F(Api, OlderVersionGoesToTheLegacyLibrary) {
  ASSERT_EQ(loadImage(legacyImage()), 1);
  EXPECT_NE(handle_->legacyHandle, 0u);
  EXPECT_EQ(handle_->loadResult, kv::kLoadLegacy);
  EXPECT_EQ(handle_->preset->key, 12);
  EXPECT_EQ(lastError(), 0u);
  // Has to come before the first genPreset; the same call succeeds at the end of the test, once a
  // render exists.
  EXPECT_EQ(testPreset(handle_), 0) << "legacy library has no render yet";
  RenderRequest asked{};
  // Starts at -1 to show that the plan writes 0 frames and does not just leave the variable alone.
  int64_t frames = -1;
  int32_t reason = -1;
  EXPECT_EQ(kvPlanPreset(handle_, &asked, &frames, &reason), 0);
  EXPECT_EQ(reason, KV_PLAN_LEGACY);
  EXPECT_EQ(frames, 0);

  // The legacy path writes into the request: sequenceBars turns from 5 into -1, key from -1 into
  // the preset's 12, and the legacy bit joins 0x100. The tempo of 77 comes back as it was.
  RenderRequest request{};
  request.flags = 0x100;
  request.key = -1;
  request.tempo = 77;
  request.sequenceBars = 5;
  ASSERT_EQ(genPreset(handle_, &request), 1);
  EXPECT_EQ(request.flags, 0x100u | KV2WAV_FLAG_LEGACY);
  EXPECT_EQ(request.sequenceBars, -1);
  EXPECT_EQ(request.key, 12);
  EXPECT_EQ(request.tempo, 77);
  ASSERT_NE(request.samples, nullptr);
  // sampleCount counts both channels, while samples is indexed by frame, so the last valid index
  // is KV2WAV16_FRAMES - 1.
  EXPECT_EQ(request.sampleCount, 2 * KV2WAV16_FRAMES);
  EXPECT_EQ(request.samples[0], 0u);
  EXPECT_EQ(request.samples[KV2WAV16_FRAMES - 1], 0u);
  EXPECT_EQ(handle_->samples, nullptr) << "the buffer stays the legacy library's";

  // The tempo stays 0 here, which this library's own path refuses but the legacy path accepts.
  // Both renders return the same buffer, so a caller wanting to keep the first result has to copy
  // it.
  RenderRequest again{};
  again.key = 40;
  ASSERT_EQ(genPreset(handle_, &again), 1);
  EXPECT_EQ(again.key, 40);
  EXPECT_EQ(again.samples, request.samples);

  ASSERT_EQ(testPreset(handle_), 1);
  EXPECT_EQ(fs::file_size("DULL.PCM"), 4u * KV2WAV16_FRAMES);
}

TEST_F(Api, RenderFailureCodeStaysUntilTheNextLoad) {
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  RenderRequest bad{};
  bad.tempo = 0;
  EXPECT_EQ(genPreset(handle_, &bad), 0);
  EXPECT_EQ(lastError(), static_cast<uint32_t>(KV2WAV_RENDER_FAILED));
  RenderRequest good{};
  good.key = -1;
  good.tempo = -1;
  ASSERT_EQ(genPreset(handle_, &good), 1);
  // A failed render and a file that ends early share code 3, so the number alone does not say
  // which call failed. Only a load resets it.
  EXPECT_EQ(lastError(), 3u) << "a successful render keeps the code";
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  EXPECT_EQ(lastError(), 0u);
  EXPECT_EQ(genPreset(handle_, &bad), 0);
  EXPECT_EQ(loadImage(FileImage(15, 6000)), 0);
  EXPECT_EQ(lastError(), 3u);
  EXPECT_EQ(loadPreset(handle_, kvtest::tempPath("absent").c_str()), 0);
  EXPECT_EQ(lastError(), 1u);
}

// The own path writes the preset's key back for any negative key, the legacy
// path only for -1.
TEST_F(Api, KeyWriteBack) {
  struct Case {
    bool legacy;
    int32_t key;
    int32_t after;
  };
  FileImage own(15);
  own.put16(kvtest::kKey, 30);
  const Case cases[] = {
      {false, -1, 30}, {false, -2, 30}, {false, -32768, 30}, {false, 40, 40},
      {true, -1, 12},  {true, -2, -2},  {true, -100, -100},  {true, 40, 40},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(loadImage(c.legacy ? legacyImage() : own), 1);
    RenderRequest request{};
    request.key = c.key;
    // The 0 left by the initializer would make the own path refuse the render.
    request.tempo = -1;
    ASSERT_EQ(genPreset(handle_, &request), 1) << c.key;
    EXPECT_EQ(request.key, c.after) << (c.legacy ? "legacy " : "own ") << c.key;
  }
}

TEST_F(Api, ReloadReplacesTheLegacyHandle) {
  // Each round loads over a live legacy handle, apart from the first.
  for (int16_t version : std::initializer_list<int16_t>{1, 0, -3}) {
    ASSERT_EQ(loadImage(legacyImage(version)), 1) << version;
    EXPECT_NE(handle_->legacyHandle, 0u);
  }
  RenderRequest request{};
  ASSERT_EQ(genPreset(handle_, &request), 1);
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  EXPECT_EQ(handle_->legacyHandle, 0u);
  EXPECT_EQ(handle_->loadResult, 1);
  // The same request is used again: it still carries the legacy bit from the render above, which
  // the own path must clear, and its tempo of 0 would be refused there.
  request.tempo = -1;
  ASSERT_EQ(genPreset(handle_, &request), 1);
  EXPECT_EQ(request.flags & KV2WAV_FLAG_LEGACY, 0u) << "the current file renders here";
  EXPECT_EQ(request.samples, handle_->samples);
  ASSERT_EQ(loadImage(legacyImage()), 1);
  // Even a file that cannot be opened ends the earlier legacy preset; the handle does not fall
  // back to it.
  EXPECT_EQ(loadPreset(handle_, kvtest::tempPath("absent").c_str()), 0);
  EXPECT_EQ(handle_->legacyHandle, 0u);
  EXPECT_EQ(lastError(), 1u);
}

TEST_F(Api, DumpWritesTheRecordedFramesAsTheyLie) {
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  const int32_t frames = 300;
  auto* buffer = new uint32_t[frames];
  for (int32_t i = 0; i < frames; ++i) {
    buffer[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
  }
  handle_->recordSamples(buffer, frames);
  // Replaces the first recording, so buffer must not be used from here on. The pattern is written
  // again through handle_->samples, and the test frees neither array itself.
  handle_->recordSamples(new uint32_t[frames](), frames);
  for (int32_t i = 0; i < frames; ++i) {
    // The four bytes of a frame differ in the first frames (1, 2, 3, 4), so a changed byte or
    // channel order would show. From i = 254 the product passes 32 bits and wraps, which is well
    // defined for unsigned values.
    handle_->samples[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
  }
  ASSERT_EQ(testPreset(handle_), 1);
  ASSERT_EQ(fs::file_size("DULL.PCM"), 4u * frames);
  std::FILE* f = std::fopen("DULL.PCM", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint32_t> back(frames);
  EXPECT_EQ(std::fread(back.data(), 4, frames, f), static_cast<size_t>(frames));
  std::fclose(f);
  EXPECT_EQ(std::memcmp(back.data(), handle_->samples, 4 * frames), 0);

  // A failed load leaves the handle without a preset: nothing to dump.
  fs::remove("DULL.PCM");
  EXPECT_EQ(loadImage(FileImage(15, 100)), 0);
  EXPECT_EQ(testPreset(handle_), 0);
  EXPECT_FALSE(dumpExists());
}

TEST_F(Api, DumpThatCannotBeCreatedFails) {
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  handle_->recordSamples(new uint32_t[10](), 10);
  // A directory of that name keeps the dump from being opened for writing, on the own path and
  // then on the legacy path.
  fs::create_directory("DULL.PCM");
  EXPECT_EQ(testPreset(handle_), 0);

  PresetHandle* legacy = createPreset();
  TempFile file(legacyImage().write());
  ASSERT_EQ(loadPreset(legacy, file.c_str()), 1);
  RenderRequest request{};
  ASSERT_EQ(genPreset(legacy, &request), 1);
  EXPECT_EQ(testPreset(legacy), 0);
  // TearDown deletes handle_ only, so the second handle is released here.
  deletePreset(legacy);
}

// A progress callback may ask about the render's handle; it cannot start a
// render or pull the handle away from the one running.
TEST_F(Api, CallsFromInsideTheProgressCallback) {
  ASSERT_EQ(loadImage(FileImage(15)), 1);
  struct Inside {
    PresetHandle* handle;
    PresetHandle* other;
    std::string otherPath;
    int calls = 0;
    // These start at values the checks below reject, so a callback that never ran cannot pass.
    int32_t nestedRender = -1, otherRender = -1, reload = -1, otherLoad = -1;
    uint32_t code = 99;
    bool requestUntouched = false;
  } inside{handle_, createPreset(), FileImage(15).write("other")};
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.userData = &inside;
  // A lambda without captures converts to a plain function pointer; its state travels through
  // userData instead.
  request.progress = [](void* user, int32_t, int32_t) -> int32_t {
    auto* in = static_cast<Inside*>(user);
    // Only the first call tries the nested operations; later ones just count.
    if (in->calls++ == 0) {
      RenderRequest nested{};
      // A negative key would be written back by a render that went ahead, so an unchanged request
      // shows the refusal came before any write.
      nested.key = -7;
      nested.tempo = -1;
      nested.flags = 0x100;
      const RenderRequest before = nested;
      in->nestedRender = genPreset(in->handle, &nested);
      in->requestUntouched = std::memcmp(&nested, &before, sizeof nested) == 0;
      // Loading the other handle first means its render is refused because one is already running,
      // not for want of a preset.
      in->otherLoad = loadPreset(in->other, in->otherPath.c_str());
      in->otherRender = genPreset(in->other, &nested);
      in->code = getLastLoadError(reinterpret_cast<uintptr_t>(in->handle));
      in->reload = loadPreset(in->handle, in->otherPath.c_str());
      // Must do nothing while the handle renders: the test goes on reading handle_ afterwards, and
      // TearDown deletes it.
      deletePreset(in->handle);
    }
    // With 0 the render carries on to its end, as the result of genPreset below confirms.
    return 0;
  };
  ASSERT_EQ(genPreset(handle_, &request), 1);
  EXPECT_GE(inside.calls, 1);
  EXPECT_EQ(inside.nestedRender, 0);
  EXPECT_TRUE(inside.requestUntouched);
  EXPECT_EQ(inside.otherLoad, 1) << "other handles load";
  EXPECT_EQ(inside.otherRender, 0);
  EXPECT_EQ(inside.code, 0u);
  EXPECT_EQ(inside.reload, 0);
  EXPECT_EQ(handle_->loadResult, 1) << "the handle survived";
  EXPECT_EQ(request.samples, handle_->samples);
  // The refused calls leave no error code on the handle.
  EXPECT_EQ(lastError(), 0u);
  deletePreset(inside.other);
  // This image was written without a TempFile around it, so the test removes the file by hand.
  fs::remove(inside.otherPath);
}

TEST_F(Api, NullHandlesAreHarmless) {
  deletePreset(nullptr);
  EXPECT_EQ(getLastLoadError(0), 0u);
  EXPECT_EQ(loadPreset(nullptr, "x"), 0);
  EXPECT_EQ(genPreset(handle_, nullptr), 0);
}

TEST(ApiTrivialExports, Values) {
  EXPECT_EQ(fnKorvaneLoader(), 42);
  EXPECT_EQ(nKorvaneLoader, 0);
  CKorvaneLoader a;
  CKorvaneLoader b;
  // The assignment has to yield b itself and not a copy, which the address comparison confirms.
  CKorvaneLoader& r = (b = a);
  EXPECT_EQ(&r, &b);
}

}  // namespace
