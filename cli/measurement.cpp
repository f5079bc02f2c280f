/*
 * Turns a buffer of stereo samples into a JSON object of measurements, then reads such an object
 * back for warnings and for lines of text. One pass over the buffer gathers peaks, sums,
 * full-scale samples and the first and last sounding frames, and hands the same samples to
 * libebur128 in chunks. A value that does not exist is null in the object, which the text shows as
 * -inf or a dash.
 */
#include "measurement.h"

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "digest.h"
#include "names.h"

namespace kv::tool {

using presetio::Json;

namespace {

constexpr double kRate = 44100;
constexpr size_t kChunkFrames = 4096;

// 20 * log10 rounded to a tenth: 0.5 gives -60.2, rounded to -60, so -6.0 dB. Zero has no
// logarithm and gives null.
Json decibels(double value) {
  return value > 0 ? Json(std::round(200 * std::log10(value)) / 10) : Json(nullptr);
}

Json rounded(double value, double places) {
  const double scale = std::pow(10.0, places);
  return std::isfinite(value) ? Json(std::round(value * scale) / scale) : Json(nullptr);
}

// Both modes must be asked for here, since measureBuffer queries the integrated loudness and the
// loudness range.
struct LoudnessMeter {
  ebur128_state* state = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_LRA);
  ~LoudnessMeter() { ebur128_destroy(&state); }
};

// The unit is whatever word follows the number; the DC offset passes "left" and "right".
std::string text(const Json& value, const char* unit, int places) {
  if (value.is_null()) {
    return std::string("-inf ") + unit;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*f %s", places, value.get<double>(), unit);
  return buffer;
}

std::string position(const Json& frame) {
  if (frame.is_null()) {
    return "-";
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "frame %lld (%.3f s)", frame.get<long long>(),
                frame.get<double>() / kRate);
  return buffer;
}

}  // namespace

Json measureBuffer(const uint32_t* frames, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  int peak[2] = {0, 0};
  int64_t sum[2] = {0, 0};
  size_t clipped = 0;
  // No frame has the index count, so first < count later means that some sample was not zero.
  size_t first = count;
  size_t last = 0;
  LoudnessMeter meter;
  if (meter.state == nullptr) {
    throw std::runtime_error("out of memory");
  }
  std::vector<int16_t> chunk;
  for (size_t f = 0; f < count; f += kChunkFrames) {
    const size_t n = std::min(kChunkFrames, count - f);
    chunk.resize(n * 2);
    for (size_t i = 0; i < n * 2; ++i) {
      const size_t at = 2 * (f * 2 + i);
      // Built from bytes, low byte first, so the host's byte order does not matter: ff 7f gives
      // 32767 and 00 80 gives -32768.
      const int s = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
      chunk[i] = static_cast<int16_t>(s);
      const int c = static_cast<int>(i & 1);
      // s is an int, so -32768 has the absolute value 32768, which comes out as exactly 0 dBFS.
      peak[c] = std::max(peak[c], std::abs(s));
      sum[c] += s;
      // Counts samples, not frames: a frame at full scale on both sides adds two.
      clipped += s >= 32767 || s <= -32767 ? 1 : 0;
      if (s != 0) {
        first = std::min(first, f + i / 2);
        last = f + i / 2;
      }
    }
    // The length is in frames, half the number of values in the chunk.
    ebur128_add_frames_short(meter.state, chunk.data(), n);
  }
  double loudness = -HUGE_VAL;
  double range = 0;
  ebur128_loudness_global(meter.state, &loudness);
  ebur128_loudness_range(meter.state, &range);

  Json m = Json::object();
  m["frames"] = count;
  m["seconds"] = rounded(static_cast<double>(count) / kRate, 3);
  m["peakDbfs"] = Json::array({decibels(peak[0] / 32768.0), decibels(peak[1] / 32768.0)});
  // Silence leaves a loudness of minus infinity, which rounded() turns into null.
  m["loudnessLufs"] = rounded(loudness, 1);
  m["loudnessRangeLu"] = first < count ? rounded(range, 1) : Json(nullptr);
  m["firstSoundFrame"] = first < count ? Json(first) : Json(nullptr);
  m["lastSoundFrame"] = first < count ? Json(last) : Json(nullptr);
  m["clippedSamples"] = clipped;
  // An empty buffer divides by 1, so its offset is 0 and not NaN.
  const double frameCount = count > 0 ? static_cast<double>(count) : 1.0;
  m["dcOffset"] = Json::array({rounded(static_cast<double>(sum[0]) / frameCount / 32768.0, 6),
                               rounded(static_cast<double>(sum[1]) / frameCount / 32768.0, 6)});
  m["pcmSha256"] = sha256Hex(frames, count * 4);
  return m;
}

std::vector<std::string> measurementWarnings(const Json& m) {
  std::vector<std::string> warnings;
  if (m["firstSoundFrame"].is_null()) {
    // measure() compares this exact text to find a fuller explanation; change both together.
    warnings.push_back("renders silence");
  }
  const size_t clipped = m["clippedSamples"].get<size_t>();
  if (clipped > 0) {
    warnings.push_back(counted(clipped, "sample") + " at full scale (clipping)");
  }
  return warnings;
}

std::string describeMeasurement(const std::string& preset, const Json& m) {
  std::ostringstream out;
  out << preset << ": " << m["frames"] << " frames, " << text(m["seconds"], "s", 3) << "\n"
      << "  peak        " << text(m["peakDbfs"][0], "dBFS", 1) << " left, "
      << text(m["peakDbfs"][1], "dBFS", 1) << " right\n"
      << "  loudness    " << text(m["loudnessLufs"], "LUFS", 1) << " integrated, range "
      << (m["loudnessRangeLu"].is_null() ? std::string("-") : text(m["loudnessRangeLu"], "LU", 1))
      << "\n"
      << "  sound       from " << position(m["firstSoundFrame"]) << " to "
      << position(m["lastSoundFrame"]) << "\n"
      << "  clipping    " << counted(m["clippedSamples"].get<size_t>(), "sample")
      << " at full scale\n"
      << "  dc offset   " << text(m["dcOffset"][0], "left", 6) << ", "
      << text(m["dcOffset"][1], "right", 6) << " (of full scale)\n"
      << "  pcm_sha256  " << m["pcmSha256"].get<std::string>() << "\n";
  return out.str();
}

}  // namespace kv::tool
