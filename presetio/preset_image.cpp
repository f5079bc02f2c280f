/*
 * Converts between the bytes of a preset file and a PresetImage. Both directions branch on
 * isLegacy: an older version keeps everything after the header as plain bytes, while version 2
 * goes through the record's own body codec. decodeImage checks the magic, the header length, the
 * version and the body length in that order, so each later read stays inside the buffer.
 */
#include "presetio/preset_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "preset/preset_layout.h"

namespace kv::presetio {

namespace {

// Five separate characters, not a string literal: sizeof kMagic is then 5 with no terminator, and
// the header words start at that offset.
constexpr char kMagic[5] = {'S', 'Y', 'N', 'T', 'H'};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool isLegacy(int16_t version) {
  return version < kCurrentVersion;
}

size_t storedSize(int16_t revision) {
  return layout::kHeaderBytes + layout::storedBodySize(revision);
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw InputError("cannot be opened (" + std::string(std::strerror(errno)) + ")");
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells a short read
  // from a complete one.
  if (std::ferror(file.get())) {
    throw InputError("cannot be read (" + std::string(std::strerror(errno)) + ")");
  }
  return bytes;
}

PresetImage decodeImage(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    throw InputError("is not a preset file (it does not begin with \"SYNTH\")");
  }
  if (bytes.size() < layout::kHeaderBytes) {
    throw InputError("ends early (inside the header)");
  }
  PresetImage image;
  layout::Decoder header{bytes.data() + sizeof kMagic, bytes.data() + layout::kHeaderBytes};
  header("version", image.version);
  header("revision", image.revision);
  // Comes before the size check because an older body has no known size here: whatever follows the
  // header is kept, even nothing.
  if (isLegacy(image.version)) {
    image.legacyBody.assign(bytes.begin() + layout::kHeaderBytes, bytes.end());
    return image;
  }
  if (image.version > kCurrentVersion) {
    throw InputError("is of a newer file version (" + std::to_string(image.version) +
                     "; this library reads version " + std::to_string(kCurrentVersion) + ")");
  }
  const size_t size = storedSize(image.revision);
  if (bytes.size() < size) {
    throw InputError("ends early (" + std::to_string(bytes.size()) + " bytes; a file of revision " +
                     std::to_string(image.revision) + " has " + std::to_string(size) + ")");
  }
  // Only `size` bytes are decoded. A file 3 bytes longer gives ignoredBytes 3; the bytes
  // themselves are not kept, so encodeImage does not write them back.
  Preset& p = image.record;
  // A body without a comment block leaves the comment empty.
  p.decodeBody(bytes.data() + layout::kHeaderBytes, size - layout::kHeaderBytes);
  p.deriveSequenceOn();
  image.ignoredBytes = bytes.size() - size;
  return image;
}

std::vector<uint8_t> encodeImage(const PresetImage& image) {
  if (!isLegacy(image.version)) {
    return image.record.fileImage(image.version, image.revision);
  }
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  layout::Encoder header{out};
  header("version", image.version);
  header("revision", image.revision);
  out.insert(out.end(), image.legacyBody.begin(), image.legacyBody.end());
  return out;
}

}  // namespace kv::presetio
