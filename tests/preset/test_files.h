// Small helpers that build preset files byte by byte at their file offsets,
// independent of the library's own writer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

// File offsets of the stored blocks.
constexpr size_t kGenerators = 9;
constexpr size_t kGeneratorBytes = 286;
constexpr size_t kEnvelopes = 1153;
constexpr size_t kEnvelopeBytes = 1266;
constexpr size_t kFilter = 4951;
constexpr size_t kEffects = 5041;
constexpr size_t kSequence = 5135;
constexpr size_t kKey = 6175;
constexpr size_t kTempo = 6187;
constexpr size_t kTailTicks = 6193;
constexpr size_t kRenderOptions = 6195;
constexpr size_t kExtraBytesA = 6197;
constexpr size_t kExtraBytesB = 6205;
constexpr size_t kExtraWord = 6213;
constexpr size_t kExtraLevels = 6215;
constexpr size_t kExtraBlock = 6223;
constexpr size_t kComment = 6251;
constexpr size_t kFullSize = 6763;

// A unique path in the temporary directory, named after the running test.
inline std::string tempPath(const std::string& tag) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  return (std::filesystem::temp_directory_path() /
          ("kv2wav_" + name + "_" + tag + "_" + std::to_string(getpid())))
      .string();
}

struct FileImage {
  std::vector<uint8_t> bytes;

  // A zero-filled file of version 2 with a valid magic and tempo 120.
  explicit FileImage(int16_t revision, size_t size = kFullSize) : bytes(size, 0) {
    const char magic[] = "SYNTH";
    for (size_t i = 0; i < 5 && i < size; ++i) {
      bytes[i] = static_cast<uint8_t>(magic[i]);
    }
    put16(5, 2);
    put16(7, revision);
    put16(kTempo, 120);
  }

  void put16(size_t offset, int32_t value) {
    if (offset + 1 < bytes.size()) {
      bytes[offset] = static_cast<uint8_t>(value & 0xff);
      bytes[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
    }
  }
  static size_t generator(int i, size_t field) { return kGenerators + i * kGeneratorBytes + field; }
  static size_t envelope(int k, size_t field) { return kEnvelopes + k * kEnvelopeBytes + field; }

  // Writes the image to a fresh temporary file and returns its path.
  std::string write(const std::string& tag = "preset") const {
    const std::string path = tempPath(tag);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
      }
      std::fclose(f);
    }
    return path;
  }
};

// Removes the file when the test ends.
struct TempFile {
  std::string path;
  explicit TempFile(std::string p) : path(std::move(p)) {}
  ~TempFile() { std::remove(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* c_str() const { return path.c_str(); }
};

}  // namespace kvtest
