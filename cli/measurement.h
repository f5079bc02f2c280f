// What a render measures: length, peaks, loudness (EBU R 128, libebur128),
// where the sound starts and ends, clipping, DC offset and the buffer's hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "presetio/presetio.h"

namespace kv::tool {

// The library's buffer: interleaved 16-bit little-endian stereo at 44,100 Hz.
// Keys: frames, seconds, peakDbfs [l, r], loudnessLufs, loudnessRangeLu,
// firstSoundFrame, lastSoundFrame, clippedSamples, dcOffset [l, r] (a
// fraction of full scale), pcm_sha256; null where a value does not exist
// (the peak or loudness of silence).
presetio::Json measureBuffer(const uint32_t* frames, size_t count);

// Warnings a measurement calls for (silence, clipping).
std::vector<std::string> measurementWarnings(const presetio::Json& m);

// The measurement as lines for people, under the preset's name.
std::string describeMeasurement(const std::string& preset, const presetio::Json& m);

}  // namespace kv::tool
