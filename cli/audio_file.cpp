/*
 * Turns rendered stereo audio into file bytes, either streamed to an OutputFile or built up in
 * memory. For 16-bit frames at 44,100 Hz, writeAudio lays out WAV, AIFF and raw itself, with sizes
 * worked out beforehand, and sends the other formats through libsndfile. libsndfile reaches its
 * target through callbacks: Sink stands before the output's descriptor, MemoryFile before a byte
 * vector, which encodeAudio and encodeSamples return. Both are handed over as a bare pointer and
 * must outlive the SNDFILE handle, whose closing may still write. The small functions in between
 * map format names, file extensions and libsndfile's format codes onto one another.
 */
#include "audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kv::tool {

namespace {

constexpr uint32_t kSampleRate = 44100;
// The frames handled in one step, 262,144 bytes of 16-bit stereo; it bounds the scratch buffers
// and sets how often progress is reported.
constexpr size_t kChunkFrames = 65536;

struct Extension {
  const char* name;
  AudioFormat format;
};
// Where a format has two spellings, both stand here. formatFromName leaves out aif and pcm by
// name, and knownExtensions repeats the list as text, so a new entry touches those too.
constexpr Extension kExtensions[] = {
    {"wav", AudioFormat::wav},   {"flac", AudioFormat::flac}, {"aif", AudioFormat::aiff},
    {"aiff", AudioFormat::aiff}, {"ogg", AudioFormat::ogg},   {"opus", AudioFormat::opus},
    {"mp3", AudioFormat::mp3},   {"raw", AudioFormat::raw},   {"pcm", AudioFormat::raw},
};

void put16le(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32le(std::vector<uint8_t>& out, uint32_t v) {
  put16le(out, v & 0xffff);
  put16le(out, v >> 16);
}
void put16be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put32be(std::vector<uint8_t>& out, uint32_t v) {
  put16be(out, v >> 16);
  put16be(out, v & 0xffff);
}
void putText(std::vector<uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

// A chunk: its id, its size and its bytes, padded to an even length.
template <void (*put32)(std::vector<uint8_t>&, uint32_t)>
void putChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body) {
  putText(out, id);
  // The size leaves out the padding byte, as RIFF and AIFF both want: a body of 5 bytes states 5
  // and takes up 6.
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) {
    out.push_back(0);
  }
}

// WAV's INFO strings end in a zero byte that counts towards the chunk size; AIFF's text chunks
// hold the characters alone.
std::vector<uint8_t> textBytes(const std::string& text, bool terminated) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (terminated) {
    bytes.push_back(0);
  }
  return bytes;
}

// A render's PCM fits in 2^31 bytes, so the 32-bit chunk sizes never wrap.
// The tags go in a LIST INFO chunk (INAM title, ICMT comment) before the data.
std::vector<uint8_t> wavHeader(size_t frameCount, const AudioTags& tags) {
  const auto data = static_cast<uint32_t>(frameCount * 4);
  std::vector<uint8_t> format;
  put16le(format, 1);  // PCM
  // The order is fixed by the fmt chunk: 2 channels, the rate, 176,400 bytes a second, 4 bytes a
  // frame, 16 bits a sample.
  put16le(format, 2);
  put32le(format, kSampleRate);
  put32le(format, kSampleRate * 4);
  put16le(format, 4);
  put16le(format, 16);
  std::vector<uint8_t> chunks;
  putChunk<put32le>(chunks, "fmt ", format);
  if (!tags.title.empty() || !tags.comment.empty()) {
    std::vector<uint8_t> info;
    putText(info, "INFO");
    if (!tags.title.empty()) {
      putChunk<put32le>(info, "INAM", textBytes(tags.title, true));
    }
    if (!tags.comment.empty()) {
      putChunk<put32le>(info, "ICMT", textBytes(tags.comment, true));
    }
    putChunk<put32le>(chunks, "LIST", info);
  }
  std::vector<uint8_t> h;
  putText(h, "RIFF");
  // Counts all that follows this field: WAVE (4), the chunks, the data chunk's id and size (8) and
  // the samples. Without tags the chunks are the 24 bytes of fmt, which gives 36 + data.
  put32le(h, static_cast<uint32_t>(4 + chunks.size() + 8) + data);
  putText(h, "WAVE");
  h.insert(h.end(), chunks.begin(), chunks.end());
  putText(h, "data");
  put32le(h, data);
  return h;
}

// The tags as NAME and ANNO chunks.
std::vector<uint8_t> aiffHeader(size_t frameCount, const AudioTags& tags) {
  const auto data = static_cast<uint32_t>(frameCount * 4);
  std::vector<uint8_t> common;
  put16be(common, 2);
  put32be(common, static_cast<uint32_t>(frameCount));
  put16be(common, 16);
  // 44,100 as an 80-bit extended float: exponent 16383 + 15, mantissa 0xAC44 << 48.
  const uint8_t rate[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};
  common.insert(common.end(), rate, rate + sizeof rate);
  std::vector<uint8_t> chunks;
  putChunk<put32be>(chunks, "COMM", common);
  if (!tags.title.empty()) {
    putChunk<put32be>(chunks, "NAME", textBytes(tags.title, false));
  }
  if (!tags.comment.empty()) {
    putChunk<put32be>(chunks, "ANNO", textBytes(tags.comment, false));
  }
  std::vector<uint8_t> h;
  putText(h, "FORM");
  // As in WAV, but 16 bytes go to SSND: its id, size, offset and block size. Without tags COMM
  // takes 26 bytes, which gives 46 + data.
  put32be(h, static_cast<uint32_t>(4 + chunks.size() + 16) + data);
  putText(h, "AIFF");
  h.insert(h.end(), chunks.begin(), chunks.end());
  putText(h, "SSND");
  // The chunk's size includes the offset and block size fields, hence the 8.
  put32be(h, 8 + data);
  put32be(h, 0);  // offset
  put32be(h, 0);  // block size
  return h;
}

// A growable, seekable byte buffer behind libsndfile's virtual I/O.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  // May lie past the end after a seek; the next write then grows the buffer to reach it.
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
  // A place before the start is refused and leaves the position as it was.
  if (base + offset < 0) {
    return -1;
  }
  f.position = base + offset;
  return f.position;
}

sf_count_t read(void* ptr, sf_count_t count, void* user) {
  MemoryFile& f = file(user);
  const auto size = static_cast<sf_count_t>(f.bytes.size());
  // At the end of the buffer this comes to 0, which libsndfile takes as the end of the file.
  const sf_count_t n = std::clamp<sf_count_t>(size - f.position, 0, count);
  std::memcpy(ptr, f.bytes.data() + f.position, static_cast<size_t>(n));
  f.position += n;
  return n;
}

sf_count_t write(const void* ptr, sf_count_t count, void* user) {
  MemoryFile& f = file(user);
  const auto end = static_cast<size_t>(f.position + count);
  // Grows only when the write runs past the end, so rewriting a header in place keeps the size;
  // resize fills a gap left by a seek with zeros.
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

// libsndfile's virtual I/O over the output file. On a target that cannot
// seek, what follows a refused seek was meant for an earlier place (FLAC's
// stream header, rewritten at the end) and is dropped: the stream stays
// valid, with its length unknown.
struct Sink {
  OutputFile& out;
  sf_count_t position = 0;
  sf_count_t length = 0;
  // The errno of the first failed write, 0 while there is none. It lets the caller report the
  // system's reason instead of libsndfile's.
  int error = 0;
  // Set by a refused seek and not cleared again, so every later write is dropped.
  bool misplaced = false;
};

Sink& sink(void* user) {
  return *static_cast<Sink*>(user);
}

sf_count_t sinkLength(void* user) {
  return sink(user).length;
}

sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
  Sink& s = sink(user);
  const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
  const sf_count_t to = base + offset;
  // A seek to the present place succeeds without touching the descriptor, so it also works on a
  // pipe.
  if (to == s.position) {
    return to;
  }
  if (to < 0 || !s.out.seekable() || ::lseek(s.out.fd(), to, SEEK_SET) < 0) {
    s.misplaced = true;
    return -1;
  }
  s.position = to;
  return to;
}

// The sink is opened for writing only; the callback is there to fill libsndfile's table.
sf_count_t sinkRead(void*, sf_count_t, void*) {
  return 0;
}

sf_count_t sinkWrite(const void* data, sf_count_t count, void* user) {
  Sink& s = sink(user);
  // After a failure nothing more is written, so the first errno stays and the output gets no bytes
  // behind a hole.
  if (s.error != 0) {
    return 0;
  }
  if (s.misplaced) {
    // Claims success so that libsndfile finishes and closes normally; position and length stay, as
    // no byte reached the output.
    return count;
  }
  if (!writeAll(s.out.fd(), data, static_cast<size_t>(count))) {
    s.error = errno;
    return 0;
  }
  s.position += count;
  s.length = std::max(s.length, s.position);
  return count;
}

sf_count_t sinkTell(void* user) {
  return sink(user).position;
}

[[noreturn]] void failWrite(const OutputFile& out, int error, const std::string& what) {
  // A system error is reported through the output file; otherwise the encoder's own message is
  // thrown.
  if (error != 0) {
    out.fail(error);
  }
  throw OutputError(what);
}

void writeThroughSndfile(OutputFile& out, const uint8_t* bytes, size_t frameCount,
                         AudioFormat format, const AudioTags& tags,
                         const std::function<void(size_t)>& progress) {
  Sink s{out};
  SF_VIRTUAL_IO io{sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};
  SF_INFO info{};
  info.samplerate = static_cast<int>(kSampleRate);
  info.channels = 2;
  info.format = sndfileFormat(format);
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &s);
  if (sf == nullptr) {
    // With no handle to ask, a null argument gives the error of the failed open.
    failWrite(out, s.error, std::string("cannot encode the audio: ") + sf_strerror(nullptr));
  }
  // The tags are set before the first samples, because the formats written here keep them at the
  // head of the stream.
  if (!tags.title.empty()) {
    sf_set_string(sf, SF_STR_TITLE, tags.title.c_str());
  }
  if (!tags.comment.empty()) {
    sf_set_string(sf, SF_STR_COMMENT, tags.comment.c_str());
  }
  std::vector<int16_t> samples(std::min(frameCount, kChunkFrames) * 2);
  bool written = true;
  for (size_t done = 0; done < frameCount && written;) {
    const size_t n = std::min(kChunkFrames, frameCount - done);
    const uint8_t* at = bytes + done * 4;
    for (size_t i = 0; i < n * 2; ++i) {
      // Joins the bytes by hand, low one first, so the result does not hang on the machine's byte
      // order: 0x34, 0x12 becomes 0x1234.
      samples[i] = static_cast<int16_t>(at[2 * i] | (at[2 * i + 1] << 8));
    }
    written = sf_writef_short(sf, samples.data(), static_cast<sf_count_t>(n)) ==
              static_cast<sf_count_t>(n);
    done += n;
    progress(done);
  }
  // The message is fetched before closing, as sf_close frees the handle. Closing can still flush
  // data through sinkWrite, so s.error is looked at only afterwards.
  const std::string error = sf_strerror(sf);
  if (sf_close(sf) != 0 || !written || s.error != 0) {
    failWrite(out, s.error, "cannot encode the audio: " + error);
  }
}

}  // namespace

// libsndfile's code is a container joined with a sample encoding; anything not listed becomes
// 16-bit WAV.
int sndfileFormat(AudioFormat format) {
  switch (format) {
    case AudioFormat::flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFormat::aiff:
      return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    case AudioFormat::ogg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFormat::opus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case AudioFormat::mp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case AudioFormat::raw:
      return SF_FORMAT_RAW | SF_ENDIAN_LITTLE | SF_FORMAT_PCM_16;
    default:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  }
}

bool lossy(AudioFormat format) {
  return format == AudioFormat::ogg || format == AudioFormat::opus || format == AudioFormat::mp3;
}

// Takes format names, so the spellings that serve only as extensions, aif and pcm, give nothing.
std::optional<AudioFormat> formatFromName(const std::string& name) {
  for (const Extension& e : kExtensions) {
    if (name == e.name && name != "aif" && name != "pcm") {
      return e.format;
    }
  }
  return std::nullopt;
}

std::string extensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A dot at the start marks a hidden file, not an extension: ".flac" gives "", as does
  // "a.b/song", while "mix.v2.FLAC" gives "flac".
  if (dot == std::string::npos || dot == 0) {
    return "";
  }
  std::string ext = name.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the unsigned char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Expects what extensionOf returns, lower case and without the dot; an empty extension matches
// nothing.
std::optional<AudioFormat> formatFromExtension(const std::string& ext) {
  for (const Extension& e : kExtensions) {
    if (ext == e.name) {
      return e.format;
    }
  }
  return std::nullopt;
}

const char* extension(AudioFormat format) {
  switch (format) {
    case AudioFormat::flac:
      return ".flac";
    case AudioFormat::aiff:
      return ".aiff";
    case AudioFormat::ogg:
      return ".ogg";
    case AudioFormat::opus:
      return ".opus";
    case AudioFormat::mp3:
      return ".mp3";
    case AudioFormat::raw:
      return ".raw";
    default:
      return ".wav";
  }
}

const char* knownExtensions() {
  return ".wav, .flac, .aif, .aiff, .ogg, .opus, .mp3, .raw, .pcm";
}

// The WAV and AIFF headers go out complete before the samples, so these formats need no seek and
// can be written to a pipe. With no frames the header stands alone and progress is not called.
void writeAudio(OutputFile& out, const uint32_t* frames, size_t frameCount, AudioFormat format,
                const AudioTags& tags, const std::function<void(size_t)>& progress) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  if (format == AudioFormat::flac || lossy(format)) {
    writeThroughSndfile(out, bytes, frameCount, format, tags, progress);
    return;
  }
  if (format == AudioFormat::wav) {
    const std::vector<uint8_t> header = wavHeader(frameCount, tags);
    out.write(header.data(), header.size());
  } else if (format == AudioFormat::aiff) {
    const std::vector<uint8_t> header = aiffHeader(frameCount, tags);
    out.write(header.data(), header.size());
  }
  // WAV and raw take the buffer's little-endian samples as they are; AIFF
  // wants them big-endian.
  std::vector<uint8_t> swapped(format == AudioFormat::aiff ? std::min(frameCount, kChunkFrames) * 4
                                                           : 0);
  for (size_t done = 0; done < frameCount;) {
    const size_t n = std::min(kChunkFrames, frameCount - done);
    const uint8_t* at = bytes + done * 4;
    if (format == AudioFormat::aiff) {
      // Swaps the two bytes of each sample into the scratch buffer; the caller's frames stay
      // untouched.
      for (size_t i = 0; i < n * 4; i += 2) {
        swapped[i] = at[i + 1];
        swapped[i + 1] = at[i];
      }
      at = swapped.data();
    }
    out.write(at, n * 4);
    done += n;
    progress(done);
  }
}

// Raw is a plain copy of the buffer; the rest, WAV and AIFF included, is encoded by libsndfile and
// carries no tags.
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
  // Closing completes the header and flushes the encoder, so the bytes are whole only after it;
  // they are moved out below for that reason.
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
  // Raw and the lossless formats take the sample encoding from the buffer: the mask keeps only the
  // container, so FLAC with a 24-bit subformat becomes FLAC | PCM_24. Lossy formats have an
  // encoding of their own and ignore it.
  info.format = format == AudioFormat::raw ? SF_FORMAT_RAW | SF_ENDIAN_LITTLE | samples.subformat
                : lossy(format)            ? sndfileFormat(format)
                                : (sndfileFormat(format) & SF_FORMAT_TYPEMASK) | samples.subformat;
  // Float samples in WAV take the extensible header (WAVE_FORMAT_EXTENSIBLE
  // with the IEEE float GUID), which readers such as sox expect of them.
  if (format == AudioFormat::wav && samples.subformat == SF_FORMAT_FLOAT) {
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
  }
  MemoryFile memory;
  SF_VIRTUAL_IO io{length, seek, read, write, tell};
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (sf == nullptr) {
    throw std::runtime_error(std::string("cannot encode audio: ") + sf_strerror(nullptr));
  }
  // libsndfile's PEAK chunk carries the time of writing: without it the same
  // render gives the same bytes, as the manifest's output hash needs.
  sf_command(sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Raw has no header to hold tags.
  if (format != AudioFormat::raw) {
    if (!tags.title.empty()) sf_set_string(sf, SF_STR_TITLE, tags.title.c_str());
    if (!tags.comment.empty()) sf_set_string(sf, SF_STR_COMMENT, tags.comment.c_str());
  }
  // Whichever vector is filled supplies the samples, floats first; with both empty the count is 0.
  // Two samples make a frame, so 960 values are 480 frames.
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
