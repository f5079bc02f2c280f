#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv::tool {

namespace {

// A growable, seekable byte buffer behind libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  sf_count_t position = 0;
};

MemoryFile& file(void* user) {
  return *static_cast<MemoryFile*>(user);
}

sf_count_t length(void* user) {
  return static_cast<sf_count_t>(file(user).bytes.size());
}

sf_count_t seek(sf_count_t offset, int whence, void* user) {
  MemoryFile& f = file(user);
  const sf_count_t base = whence == SEEK_CUR   ? f.position
                          : whence == SEEK_END ? static_cast<sf_count_t>(f.bytes.size())
                                               : 0;
  if (base + offset < 0) {
    return -1;
  }
  f.position = base + offset;
  return f.position;
}

sf_count_t read(void* ptr, sf_count_t count, void* user) {
  MemoryFile& f = file(user);
  const auto size = static_cast<sf_count_t>(f.bytes.size());
  const sf_count_t n = std::clamp<sf_count_t>(size - f.position, 0, count);
  std::memcpy(ptr, f.bytes.data() + f.position, static_cast<size_t>(n));
  f.position += n;
  return n;
}

sf_count_t write(const void* ptr, sf_count_t count, void* user) {
  MemoryFile& f = file(user);
  const auto end = static_cast<size_t>(f.position + count);
  if (end > f.bytes.size()) {
    f.bytes.resize(end);
  }
  std::memcpy(f.bytes.data() + f.position, ptr, static_cast<size_t>(count));
  f.position += count;
  return count;
}

sf_count_t tell(void* user) {
  return file(user).position;
}

}  // namespace

int sndfileFormat(AudioFormat format) {
  switch (format) {
    case AudioFormat::flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::aiff:
      return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    default:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  }
}

std::optional<AudioFormat> formatFromName(const std::string& name) {
  if (name == "wav") return AudioFormat::wav;
  if (name == "flac") return AudioFormat::flac;
  if (name == "aiff") return AudioFormat::aiff;
  if (name == "raw") return AudioFormat::raw;
  return std::nullopt;
}

std::optional<AudioFormat> formatFromPath(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "aif") return AudioFormat::aiff;
  if (ext == "pcm") return AudioFormat::raw;
  return formatFromName(ext);
}

const char* extension(AudioFormat format) {
  switch (format) {
    case AudioFormat::flac:
      return ".flac";
    case AudioFormat::aiff:
      return ".aiff";
    case AudioFormat::raw:
      return ".raw";
    default:
      return ".wav";
  }
}

std::vector<uint8_t> encodeAudio(const uint32_t* frames, size_t frameCount, AudioFormat format) {
  if (format == AudioFormat::raw) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
    return std::vector<uint8_t>(bytes, bytes + frameCount * 4);
  }
  // The buffer holds little-endian samples, channel 0 first.
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  std::vector<int16_t> samples(frameCount * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  MemoryFile memory;
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = sndfileFormat(format);
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (sf == nullptr) {
    throw std::runtime_error(std::string("cannot encode audio: ") + sf_strerror(nullptr));
  }
  const auto count = static_cast<sf_count_t>(frameCount);
  const sf_count_t written = sf_writef_short(sf, samples.data(), count);
  const std::string error = sf_strerror(sf);
  if (sf_close(sf) != 0 || written != count) {
    throw std::runtime_error("cannot encode audio: " + error);
  }
  return std::move(memory.bytes);
}

std::vector<uint8_t> encodeSamples(const SampleBuffer& samples, AudioFormat format,
                                   const AudioTags& tags) {
  SF_INFO info{};
  info.samplerate = samples.rate;
  info.channels = 2;
  info.format = format == AudioFormat::raw
                    ? SF_FORMAT_RAW | SF_ENDIAN_LITTLE | samples.subformat
                    : (sndfileFormat(format) & SF_FORMAT_TYPEMASK) | samples.subformat;
  MemoryFile memory;
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (sf == nullptr) {
    throw std::runtime_error(std::string("cannot encode audio: ") + sf_strerror(nullptr));
  }
  if (format != AudioFormat::raw) {
    if (!tags.title.empty()) sf_set_string(sf, SF_STR_TITLE, tags.title.c_str());
    if (!tags.comment.empty()) sf_set_string(sf, SF_STR_COMMENT, tags.comment.c_str());
  }
  const bool floats = !samples.floats.empty();
  const auto count =
      static_cast<sf_count_t>((floats ? samples.floats.size() : samples.ints.size()) / 2);
  const sf_count_t written = floats ? sf_writef_float(sf, samples.floats.data(), count)
                                    : sf_writef_int(sf, samples.ints.data(), count);
  const std::string error = sf_strerror(sf);
  if (sf_close(sf) != 0 || written != count) {
    throw std::runtime_error("cannot encode audio: " + error);
  }
  return std::move(memory.bytes);
}

}  // namespace kv::tool
