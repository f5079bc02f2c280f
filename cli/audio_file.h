// Encodes a render (interleaved 16-bit stereo frames at 44,100 Hz) as an
// audio file in memory, so that nothing reaches the disk until it is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::tool {

enum class AudioFormat { wav, flac, aiff, raw };

std::optional<AudioFormat> formatFromName(const std::string& name);
// From a file name's extension; nothing for an unknown one.
std::optional<AudioFormat> formatFromPath(const std::string& path);
const char* extension(AudioFormat format);
// libsndfile's major format for a file format (SF_FORMAT_WAV, ...).
int sndfileFormat(AudioFormat format);

// WAV, FLAC and AIFF through libsndfile, sample for sample; raw is the
// buffer as it lies in memory. Throws std::runtime_error.
std::vector<uint8_t> encodeAudio(const uint32_t* frames, size_t frameCount, AudioFormat format);

// Samples after the tool's own processing: interleaved stereo at any rate,
// either 32-bit integers (the value in the top bits) or floats at full scale
// 1.0, written with libsndfile's sample format `subformat` (SF_FORMAT_PCM_16,
// ...). Tags go where the format has string fields. Throws
// std::runtime_error, naming a sample format that the file format lacks.
struct AudioTags {
  std::string title;
  std::string comment;
};
struct SampleBuffer {
  std::vector<int32_t> ints;  // used when floats is empty
  std::vector<float> floats;
  int rate = 44100;
  int subformat = 0;
};
std::vector<uint8_t> encodeSamples(const SampleBuffer& samples, AudioFormat format,
                                   const AudioTags& tags);

}  // namespace kv::tool
