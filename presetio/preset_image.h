// A preset file as it is stored: the header words and every stored byte of
// the body, before the reader's revision migrations touch anything. This is
// what `preset show` prints and `preset build` writes back.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "preset/preset.h"

namespace kv::presetio {

// Outside input that is refused; the message is for the user.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int16_t kCurrentVersion = 2;
// From this revision on the reader migrates nothing.
constexpr int16_t kCurrentRevision = 15;

struct PresetImage {
  int16_t version = kCurrentVersion;
  int16_t revision = kCurrentRevision;
  Preset record;                    // stored fields as stored; version 2 only
  std::vector<uint8_t> legacyBody;  // everything after the header of an older version
  size_t ignoredBytes = 0;          // bytes after the last block, which no reader looks at
};

bool isLegacy(int16_t version);

// Reads a whole file; InputError when it cannot be opened or read.
std::vector<uint8_t> readFileBytes(const std::string& path);

// Splits a file image into header and record. InputError names the reason
// (not a preset file, a newer file version, ends early).
PresetImage decodeImage(const std::vector<uint8_t>& bytes);

// The file image: the header, then the record or the older version's body.
std::vector<uint8_t> encodeImage(const PresetImage& image);

// Stored size of a version-2 file of this revision.
size_t storedSize(int16_t revision);

}  // namespace kv::presetio
