// What `render` does to the library's buffer before it is written: trim the
// silent end, gain or peak normalisation, another sample rate, another sample
// format. Without any of them the file holds the buffer as it is.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_file.h"

namespace kv::tool {

enum class SampleBits { pcm16, pcm24, pcm32, float32 };

struct OutputOptions {
  int rate = 0;  // 0: the library's 44,100 Hz
  std::string resampleQuality = "best";
  SampleBits bits = SampleBits::pcm16;
  bool dither = false;
  std::optional<double> gainDb;
  std::optional<double> normalizeDbfs;
  bool trim = false;

  // Samples computed in floating point rather than copied.
  bool computed() const { return rate != 0 || gainDb || normalizeDbfs; }
  bool any() const { return computed() || trim || bits != SampleBits::pcm16; }
};

// The options' own checks throw UsageError while the command line is parsed.
void addOutputOptions(CLI::App& render, OutputOptions& options);

struct ProcessedAudio {
  SampleBuffer samples;
  size_t trimmedFrames = 0;        // exact zeros cut from the end
  size_t clipped = 0;              // samples limited to full scale when written back to integers
  size_t overFullScale = 0;        // float samples beyond 1.0, kept
  double peak = 0;                 // the largest magnitude written, 1.0 at full scale
  std::vector<std::string> notes;  // what happened, for the summary
};

// The buffer (interleaved 16-bit little-endian stereo at 44,100 Hz) as the
// options ask. Throws std::runtime_error.
ProcessedAudio processAudio(const uint32_t* frames, size_t count, const OutputOptions& options);

// Why a file of this format cannot be written with these options; empty
// when it can.
std::string outputProblem(AudioFormat format, const OutputOptions& options);

// The frame count once the trailing exact zeros are cut.
size_t soundingFrames(const uint32_t* frames, size_t count);

}  // namespace kv::tool
