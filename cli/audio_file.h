// Audio files of a render: written as they go from the library's buffer
// (interleaved 16-bit stereo frames at 44,100 Hz), so that the tool holds
// little beyond it, or encoded in memory after the tool's own processing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output_file.h"

namespace kv::tool {

enum class AudioFormat { wav, flac, aiff, ogg, opus, mp3, raw };

std::optional<AudioFormat> formatFromName(const std::string& name);
// The extension of a file name, lower case and without the dot; empty for
// a name without one.
std::string extensionOf(const std::string& path);
// The format an extension names; nothing for one the tool does not know.
std::optional<AudioFormat> formatFromExtension(const std::string& extension);
// ".wav", ".flac", ...
const char* extension(AudioFormat format);
// libsndfile's format for a file format: its major format (SF_FORMAT_WAV,
// ...) and its own sample format (16-bit PCM, Vorbis, MPEG layer III).
int sndfileFormat(AudioFormat format);
// Ogg Vorbis and MP3 do not hold the samples exactly.
bool lossy(AudioFormat format);
// The extensions formatFromExtension knows, for messages.
const char* knownExtensions();

struct AudioTags {
  std::string title;
  std::string comment;
};

// The library's buffer as a file, written as it goes. WAV and AIFF headers
// come from the frame count (so that they can go to a pipe), then the PCM;
// FLAC, Ogg Vorbis and MP3 through libsndfile; raw is the buffer as it lies
// in memory. Tags go where the format has string fields. `progress` gets
// the frames written so far. Throws OutputError (BrokenPipe for a reader
// that went away).
void writeAudio(OutputFile& out, const uint32_t* frames, size_t frameCount, AudioFormat format,
                const AudioTags& tags, const std::function<void(size_t)>& progress);

// The same file in memory, without tags. Throws std::runtime_error.
std::vector<uint8_t> encodeAudio(const uint32_t* frames, size_t frameCount, AudioFormat format);

// Samples after the tool's own processing: interleaved stereo at any rate,
// either 32-bit integers (the value in the top bits) or floats at full scale
// 1.0, written with libsndfile's sample format `subformat` (SF_FORMAT_PCM_16,
// ...). Tags go where the format has string fields. Throws
// std::runtime_error, naming a sample format that the file format lacks.
struct SampleBuffer {
  std::vector<int32_t> ints;  // used when floats is empty
  std::vector<float> floats;
  int rate = 44100;
  int subformat = 0;
};
std::vector<uint8_t> encodeSamples(const SampleBuffer& samples, AudioFormat format,
                                   const AudioTags& tags);

}  // namespace kv::tool
