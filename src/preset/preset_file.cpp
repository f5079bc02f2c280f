// Preset file reader and writer: magic, version and revision, then the body,
// read in one piece and decoded by the field list; the revision migrations
// follow in the order the blocks are stored.
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "base/intmath.h"
#include "preset/preset.h"
#include "preset/preset_layout.h"

namespace kv {

thread_local constinit int lastLoadError = 0;

namespace {

constexpr char kMagic[5] = {'S', 'Y', 'N', 'T', 'H'};
constexpr int16_t kFileVersion = 2;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Where the reader's bytes come from: an open file or a caller's buffer.
class FileSource {
 public:
  explicit FileSource(std::FILE* f) : file_(f) {}
  size_t read(void* out, size_t n) { return std::fread(out, 1, n, file_); }
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
};

class MemorySource {
 public:
  MemorySource(const uint8_t* bytes, size_t size) : next_(bytes), left_(size) {}
  size_t read(void* out, size_t n) {
    const size_t got = n < left_ ? n : left_;
    if (got > 0) {
      std::memcpy(out, next_, got);
      next_ += got;
      left_ -= got;
    }
    return got;
  }
  bool failed() const { return false; }

 private:
  const uint8_t* next_;
  size_t left_;
};

template <typename Source>
bool readWord(Source& source, int16_t& v) {
  uint8_t b[2];
  if (source.read(b, 2) != 2) {
    return false;
  }
  layout::Decoder{b, b + 2}("", v);
  return true;
}

// The stored level 1 has a meaning of its own in the envelope; the last
// breakpoint keeps it.
void clearLevelOnes(Preset& p) {
  for (EnvelopeSettings& e : p.envelopes) {
    for (int i = 0; i < 299; ++i) {
      if (e.levels[i] == 1) {
        e.levels[i] = 0;
      }
    }
  }
}

// Older revisions stored the wet share as a balance of two values.
int16_t migratedMix(int16_t a, int16_t b) {
  double x;
  if (b < a) {
    // With a = 0 the quotient is -infinity and x +infinity; the conversion
    // of that gives INT32_MIN, whose low 16 bits are 0.
    x = a == 0 ? std::numeric_limits<double>::infinity()
               : 1.0 - (static_cast<double>(b) / static_cast<double>(a)) * 0.5;
  } else if (b == 0) {
    x = 0.5;
  } else {
    x = (static_cast<double>(a) / static_cast<double>(b)) * 0.5;
  }
  return wrap16(truncToInt(x * 100.0));
}

}  // namespace

int Preset::loadFromFile(const char* path) {
  lastLoadError = KV2WAV_LOAD_OK;
  File file(path != nullptr ? std::fopen(path, "rb") : nullptr);
  if (!file) {
    lastLoadError = KV2WAV_LOAD_CANNOT_OPEN;
    return kLoadFailed;
  }
  FileSource source(file.get());
  return readFrom(source);
}

int Preset::loadFromBytes(const void* bytes, size_t size) {
  lastLoadError = KV2WAV_LOAD_OK;
  if (bytes == nullptr && size > 0) {
    lastLoadError = KV2WAV_LOAD_CANNOT_OPEN;
    return kLoadFailed;
  }
  MemorySource source(static_cast<const uint8_t*>(bytes), size);
  return readFrom(source);
}

template <typename Source>
int Preset::readFrom(Source& f) {
  char magic[5];
  if (f.read(magic, sizeof magic) != sizeof magic) {
    // A folder opens as a stream on some systems but cannot be read.
    if (f.failed()) {
      lastLoadError = KV2WAV_LOAD_CANNOT_OPEN;
    }
    return kLoadFailed;
  }
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) {
    lastLoadError = KV2WAV_LOAD_NOT_A_PRESET;
    return kLoadFailed;
  }
  int16_t version;
  int16_t revision;
  if (!readWord(f, version) || !readWord(f, revision)) {
    return kLoadFailed;
  }
  if (version < kFileVersion) {
    return kLoadLegacy;
  }
  if (version > kFileVersion) {
    lastLoadError = KV2WAV_LOAD_NOT_A_PRESET;
    return kLoadFailed;
  }

  lastLoadError = KV2WAV_LOAD_TRUNCATED;
  uint8_t body[layout::storedBodySize(1)];
  const size_t size = layout::storedBodySize(revision);
  if (f.read(body, size) != size) {
    return kLoadFailed;
  }

  decodeBody(body, size);
  clearLevelOnes(*this);
  if (revision < 2) {
    filter.outputLevel = 100;
  }
  if (revision < 15) {
    filter.fixedSecondDamping = 0;
  }
  deriveSequenceOn();
  if (tempo == 0) {
    tempo = 120;
  }
  if (revision < 15) {
    extraBytesA[0] = 1;
    extraBytesB[0] = 0;
    std::memset(extraLevels, 100, sizeof extraLevels);
    extraWord = 2;
  }
  if (revision <= 0) {
    comment[0] = 0;
  }
  if (revision < 3) {
    effects.fxMix = migratedMix(effects.fxMix, effects.fxLegacyBalance);
  }
  if (revision < 4 && filter.saturate != 0 && filter.drive == 0) {
    filter.drive = 3;
  }
  if (revision < 7) {
    generators[1].tune = wrap16(generators[1].tune + 4);
    generators[2].tune = wrap16(generators[2].tune - 4);
  }
  lastLoadError = KV2WAV_LOAD_OK;
  return kLoadOk;
}

void Preset::decodeBody(const uint8_t* body, size_t size) {
  layout::Decoder decoder{body, body + size};
  layout::body(*this, decoder);
}

std::vector<uint8_t> Preset::fileImage(int16_t version, int16_t revision) const {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  out.reserve(layout::kHeaderBytes + layout::storedBodySize(1));
  layout::Encoder e{out};
  e("version", version);
  e("revision", revision);
  layout::body(*this, e);
  out.resize(layout::kHeaderBytes + layout::storedBodySize(revision));
  return out;
}

int Preset::saveToFile(const char* path, int16_t version, int16_t revision) const {
  const std::vector<uint8_t> image = fileImage(version, revision);
  File file(path != nullptr ? std::fopen(path, "wb") : nullptr);
  if (!file) {
    return 0;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), file.get()) == image.size();
  return std::fclose(file.release()) == 0 && written ? 1 : 0;
}

}  // namespace kv
