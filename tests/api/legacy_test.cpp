/*
 * Checks the handle-based kv2wav16 functions from load to render. Small header images go through a
 * temporary file into a handle, whose last load code is read after each attempt. A render succeeds
 * only once a load has, and the handle zero gets a zero result from the calls that return one.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "kv2wav16.h"
#include "preset/test_files.h"

namespace {

using kvtest::FileImage;
using kvtest::TempFile;

struct Legacy {
  uintptr_t handle = createPreset16();
  ~Legacy() { deletePreset16(handle); }
  int32_t load(const FileImage& image) const {
    TempFile file(image.write());
    return loadPreset16(handle, file.c_str());
  }
};

FileImage withVersion(int16_t version, size_t size = 9) {
  FileImage image(15, size);
  image.put16(5, version);
  return image;
}

TEST(Legacy, LoadCodes) {
  Legacy l;
  ASSERT_NE(l.handle, 0u);
  FileImage badMagic = withVersion(1);
  badMagic.bytes[2] = 'x';
  struct Case {
    const char* what;
    FileImage image;
    int32_t result;
    uint32_t code;
  };
  const Case cases[] = {
      {"version 1", withVersion(1), 1, 0},     {"version -1", withVersion(-1), 1, 0},
      {"version 2", withVersion(2), 0, 2},     {"bad magic", badMagic, 0, 2},
      {"no version", withVersion(1, 6), 0, 3}, {"version 0, 7 bytes", withVersion(0, 7), 1, 0},
  };
  // One handle serves all the rows, so a success must also clear the code left by a failure: the
  // 6-byte file leaves 3, then the 7-byte one brings it back to 0.
  for (const Case& c : cases) {
    EXPECT_EQ(l.load(c.image), c.result) << c.what;
    EXPECT_EQ(getLastLoadError16(l.handle), c.code) << c.what;
  }
  EXPECT_EQ(loadPreset16(l.handle, kvtest::tempPath("absent").c_str()), 0);
  EXPECT_EQ(getLastLoadError16(l.handle), 1u);
}

TEST(Legacy, RenderNeedsALoadAndKeepsItsBuffer) {
  Legacy l;
  const uint32_t* samples = nullptr;
  int32_t count = 0;
  EXPECT_EQ(genPreset16(l.handle, &samples, &count, 12), 0);
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(testPreset16(l.handle), 0);
  ASSERT_EQ(l.load(withVersion(1)), 1);
  ASSERT_EQ(genPreset16(l.handle, &samples, &count, 12), 1);
  EXPECT_EQ(count, 88200);
  const uint32_t* first = samples;
  ASSERT_EQ(genPreset16(l.handle, &samples, &count, 30), 1);
  // The second render, at key 30, returns the address of the first, so a caller must copy samples
  // it wants to keep before rendering again on that handle.
  EXPECT_EQ(samples, first);
}

TEST(Legacy, ZeroHandleIsHarmless) {
  deletePreset16(0);
  EXPECT_EQ(loadPreset16(0, "x"), 0);
  EXPECT_EQ(genPreset16(0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(testPreset16(0), 0);
  EXPECT_EQ(getLastLoadError16(0), 0u);
}

}  // namespace
