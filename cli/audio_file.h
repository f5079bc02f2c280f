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

// WAV, FLAC and AIFF through libsndfile, sample for sample; raw is the
// buffer as it lies in memory. Throws std::runtime_error.
std::vector<uint8_t> encodeAudio(const uint32_t* frames, size_t frameCount, AudioFormat format);

}  // namespace kv::tool
