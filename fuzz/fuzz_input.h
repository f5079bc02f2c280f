// The input of the preset file fuzz target, and the in-memory file the fuzz
// targets hand to the reader.
//
// Input layout: four request bytes, then the bytes of a preset file.
//   byte 0     key, signed (negative: the preset's own key)
//   bytes 1-2  tempo, signed 16-bit little-endian (negative: the preset's)
//   byte 3     bit 0: play the sequence as stored (else a single note)
//              bit 1: report progress
//              bit 2: render a second time on a second handle, then again
//                     on the first, checking that each buffer stays intact
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::fuzz {

constexpr size_t kRequestBytes = 4;
// Longer renders are refused by the harness (not by the library) to keep
// every run short.
constexpr int64_t kMaxFuzzFrames = 3 * 44100;

constexpr uint8_t kPlaySequence = 1;
constexpr uint8_t kReportProgress = 2;
constexpr uint8_t kInterleave = 4;

struct FuzzRequest {
  int32_t key = -1;
  int32_t tempo = -1;
  uint8_t options = kPlaySequence;
};

FuzzRequest decodeRequest(const uint8_t* data, size_t size);
// The four request bytes that decodeRequest turns back into r.
std::string encodeRequest(const FuzzRequest& r);

// A file in memory (a memfd), rewritten for every input and opened by path.
class MemoryFile {
 public:
  MemoryFile();
  bool write(const uint8_t* data, size_t size);
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

}  // namespace kv::fuzz
