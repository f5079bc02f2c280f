/*
 * Registers the output options, tells whether a file format can hold what they ask for, and turns
 * the rendered 16-bit stereo buffer into the samples to write. shaped trims first, then either
 * copies the samples exactly or computes them in floating point: resampling, gain or
 * normalisation, dither, rounding and clipping, in that order. processAudio measures the peak on
 * the finished result.
 */
#include "output_options.h"

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "names.h"
#include "usage_error.h"

namespace kv::tool {

namespace {

constexpr int kLibraryRate = 44100;
constexpr int kOpusRate = 48000;

// The keys serve twice: as the names --resample-quality accepts and as the lookup in shaped, whose
// at() throws on a name missing here.
const std::map<std::string, int>& qualities() {
  static const std::map<std::string, int> kQualities = {{"best", SRC_SINC_BEST_QUALITY},
                                                        {"medium", SRC_SINC_MEDIUM_QUALITY},
                                                        {"fast", SRC_SINC_FASTEST},
                                                        {"hold", SRC_ZERO_ORDER_HOLD},
                                                        {"linear", SRC_LINEAR}};
  return kQualities;
}

// Here i counts samples, not frames: frame n has its channels at 2n and 2n + 1. Putting the value
// together from bytes keeps the little-endian reading independent of the host's byte order.
int16_t sampleAt(const uint32_t* frames, size_t i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

std::vector<float> resample(const std::vector<float>& in, int rate, int quality) {
  const double ratio = static_cast<double>(rate) / kLibraryRate;
  const size_t inFrames = in.size() / 2;
  // Room for the expected length plus 64 floats, or 32 stereo frames, to spare. For 100 frames at
  // 88,200 Hz the ratio is 2, which gives 464 floats, or 232 frames.
  std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(inFrames) * ratio)) * 2 +
                         64);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(inFrames);
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size() / 2);
  data.src_ratio = ratio;
  const int error = src_simple(&data, quality, 2);
  if (error != 0) {
    throw std::runtime_error(std::string("cannot resample: ") + src_strerror(error));
  }
  // The converter reports how many frames it produced; cutting to that count drops the unused
  // tail, which would otherwise be written as silence.
  out.resize(static_cast<size_t>(data.output_frames_gen) * 2);
  return out;
}

// Triangular dither of one step peak to peak on each side, from a fixed
// seed, so that a render written twice gives the same file.
class Dither {
 public:
  double next() { return uniform() - uniform(); }

 private:
  // A xorshift generator: the state must not start at zero, since it would then stay zero. The top
  // 53 bits, scaled by 2^-53, give a value from 0 up to but not including 1.
  double uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) * 0x1.0p-53;
  }
  uint64_t state_ = 0x9e3779b97f4a7c15u;
};

int subformatOf(SampleBits bits) {
  switch (bits) {
    case SampleBits::pcm24:
      return SF_FORMAT_PCM_24;
    case SampleBits::pcm32:
      return SF_FORMAT_PCM_32;
    case SampleBits::float32:
      return SF_FORMAT_FLOAT;
    default:
      return SF_FORMAT_PCM_16;
  }
}

// float32 also yields 16 here, so callers deal with float before they ask.
int bitsOf(SampleBits bits) {
  return bits == SampleBits::pcm24 ? 24 : bits == SampleBits::pcm32 ? 32 : 16;
}

}  // namespace

// The options are bound by reference and filled during parsing, so `options` must outlive the
// parse of `render`.
void addOutputOptions(CLI::App& render, OutputOptions& options) {
  render.add_option("--rate", options.rate, "Resample to this rate in Hz (libsamplerate)")
      ->check(CLI::Range(1000, 384000));
  std::vector<std::string> names;
  for (const auto& [name, value] : qualities()) names.push_back(name);
  render
      .add_option("--resample-quality", options.resampleQuality,
                  "Converter for --rate: best (default), medium, fast, linear or hold")
      ->check(CLI::IsMember(names));
  // By name alone: CLI11's mapping would also take the enumeration's numbers.
  render
      .add_option_function<std::string>(
          "--bits",
          [&options](const std::string& text) {
            static const std::map<std::string, SampleBits> kBits = {{"16", SampleBits::pcm16},
                                                                    {"24", SampleBits::pcm24},
                                                                    {"32", SampleBits::pcm32},
                                                                    {"float", SampleBits::float32}};
            const auto found = kBits.find(text);
            if (found == kBits.end()) {
              throw UsageError("--bits takes 16, 24, 32 or float");
            }
            options.bits = found->second;
          },
          "Sample format: 16 (default), 24, 32 or float")
      ->type_name("TEXT:{16,24,32,float}");
  render.add_flag("--dither", options.dither,
                  "TPDF dither where computed samples are written as 16-bit");
  CLI::Option* gain =
      render.add_option("--gain", options.gainDb, "Gain in dB, applied after the render")
          ->check(CLI::Range(-120.0, 120.0));
  CLI::Option* normalize =
      render
          .add_option("--normalize", options.normalizeDbfs,
                      "Scale to this peak in dBFS (default 0) after the render")
          ->expected(0, 1)
          ->default_str("0")
          ->check(CLI::Range(-120.0, 0.0));
  // With the two exclusive on the command line, the gain-before-normalise order in shaped never
  // has to settle a conflict.
  gain->excludes(normalize);
  render.add_flag("--trim", options.trim, "Cut the exact zeros at the end of the render");
}

std::string outputProblem(AudioFormat format, const OutputOptions& options) {
  // Rate 0 means the library's 44,100 Hz, so Opus needs the rate given explicitly.
  if (format == AudioFormat::opus && options.rate != kOpusRate) {
    return "Opus is written only at 48,000 Hz (libsndfile refuses other rates for it): add "
           "--rate 48000";
  }
  // A sample format means nothing to compressed audio. An explicit --bits 16 cannot be told from
  // the default and passes.
  if (lossy(format)) {
    return options.bits == SampleBits::pcm16
               ? ""
               : std::string(extension(format) + 1) + " files hold compressed audio (--bits)";
  }
  SF_INFO info{};
  info.samplerate = options.rate != 0 ? options.rate : kLibraryRate;
  info.channels = 2;
  // Raw data has no header, so its byte order is named here. For the others the mask keeps only
  // the container type and the chosen sample format replaces the usual one.
  info.format = format == AudioFormat::raw
                    ? SF_FORMAT_RAW | SF_ENDIAN_LITTLE | subformatOf(options.bits)
                    : (sndfileFormat(format) & SF_FORMAT_TYPEMASK) | subformatOf(options.bits);
  if (sf_format_check(&info) == 0) {
    return std::string(extension(format) + 1) + " files cannot hold " +
           (options.bits == SampleBits::float32 ? std::string("float")
                                                : std::to_string(bitsOf(options.bits)) + "-bit") +
           " samples (--bits)";
  }
  return "";
}

// Compares whole 32-bit frames, so a frame is cut only when both channels are zero. A silent
// buffer gives 0.
size_t soundingFrames(const uint32_t* frames, size_t count) {
  while (count > 0 && frames[count - 1] == 0) {
    --count;
  }
  return count;
}

namespace {

// The largest magnitude as a fraction of full scale: integers in the top
// bits of 32, floats at 1.0.
double peakOf(const SampleBuffer& samples) {
  float high = 0;
  for (const float v : samples.floats) high = std::max(high, std::fabs(v));
  int64_t top = 0;
  // Widened to 64 bits before std::abs, because the negation of -2^31 does not fit in 32. The
  // 16-bit sample 16384 is stored as 2^30 and gives a peak of 0.5.
  for (const int32_t v : samples.ints) top = std::max(top, std::abs(int64_t{v}));
  return std::max(static_cast<double>(high), std::ldexp(static_cast<double>(top), -31));
}

ProcessedAudio shaped(const uint32_t* frames, size_t count, const OutputOptions& options) {
  ProcessedAudio out;
  if (options.trim) {
    const size_t kept = soundingFrames(frames, count);
    out.trimmedFrames = count - kept;
    count = kept;
    out.notes.push_back("trimmed " + counted(out.trimmedFrames, "silent frame"));
  }
  out.samples.rate = options.rate != 0 ? options.rate : kLibraryRate;
  out.samples.subformat = subformatOf(options.bits);
  // The copying path changes no sample value, only its container. A rate of 44,100 given
  // explicitly still counts as computed: it skips the converter but goes through the rounding
  // below, where dither can apply.
  if (!options.computed()) {
    if (options.bits == SampleBits::float32) {
      out.samples.floats.resize(count * 2);
      for (size_t i = 0; i < count * 2; ++i) {
        out.samples.floats[i] = static_cast<float>(sampleAt(frames, i)) / 32768.0f;
      }
    } else {
      out.samples.ints.resize(count * 2);
      for (size_t i = 0; i < count * 2; ++i) {
        // Shifting as unsigned avoids shifting a negative number: -1 becomes 0xFFFF0000, which is
        // -65536, the same level in the top 16 bits.
        out.samples.ints[i] =
            static_cast<int32_t>(static_cast<uint32_t>(sampleAt(frames, i)) << 16);
      }
    }
    if (options.dither) {
      out.notes.push_back("no dither: the samples are the library's own");
    }
    return out;
  }

  std::vector<float> x(count * 2);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(sampleAt(frames, i)) / 32768.0f;
  }
  // Done before the peak is measured, since conversion can raise or lower the peak.
  if (options.rate != 0 && options.rate != kLibraryRate) {
    x = resample(x, options.rate, qualities().at(options.resampleQuality));
    out.notes.push_back("resampled to " + std::to_string(options.rate) + " Hz");
  }
  double factor = 1.0;
  if (options.gainDb) {
    factor = std::pow(10.0, *options.gainDb / 20.0);
  } else if (options.normalizeDbfs) {
    float peak = 0;
    for (const float v : x) peak = std::max(peak, std::fabs(v));
    // A zero peak would be divided by below; silence keeps the factor 1.
    if (peak > 0) {
      // 0 dBFS is the largest positive integer sample, one step below 1.0.
      const double most = options.bits == SampleBits::float32
                              ? 1.0
                              : 1.0 - std::ldexp(1.0, 1 - bitsOf(options.bits));
      // At 16 bits and 0 dBFS the limit is 32767/32768. A peak of 0.5 then gets a factor just
      // under 2 and lands on 32767 instead of clipping at 32768.
      factor = std::min(std::pow(10.0, *options.normalizeDbfs / 20.0), most) / peak;
    } else {
      out.notes.push_back("silence: nothing to normalise");
    }
  }
  if (options.bits == SampleBits::float32) {
    out.samples.floats.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      const double v = x[i] * factor;
      // Float output can hold values past 1.0, so they are counted but not limited.
      out.overFullScale += std::fabs(v) > 1.0 ? 1 : 0;
      out.samples.floats[i] = static_cast<float>(v);
    }
    if (out.overFullScale > 0) {
      out.notes.push_back(counted(out.overFullScale, "sample") + " beyond full scale, kept");
    }
    return out;
  }
  const int bits = bitsOf(options.bits);
  // For 16 bits the scale is 32768 and the range runs from -32768 to 32767.
  const double scale = std::ldexp(1.0, bits - 1);
  const double top = scale - 1;
  const bool dither = options.dither && bits == 16;
  Dither noise;
  out.samples.ints.resize(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // The noise is in units of one output step, so it has to be added after scaling and before
    // rounding.
    double v = std::nearbyint(x[i] * factor * scale + (dither ? noise.next() : 0.0));
    // Tested after dither and rounding, so a sample that the noise pushes over the top is limited
    // and counted too.
    if (v > top || v < -scale) {
      ++out.clipped;
      v = v > top ? top : -scale;
    }
    // The value in the top bits, as libsndfile takes 32-bit integers.
    const auto word = static_cast<uint32_t>(static_cast<int64_t>(v));
    // The shift is 16, 8 or 0 for 16, 24 or 32 bits. Passing through int64_t first keeps negative
    // values defined, as converting a negative double straight to unsigned is not.
    out.samples.ints[i] = static_cast<int32_t>(word << (32 - bits));
  }
  if (dither) {
    out.notes.push_back("TPDF dither");
  }
  if (out.clipped > 0) {
    out.notes.push_back(counted(out.clipped, "sample") + " clipped");
  }
  return out;
}

}  // namespace

ProcessedAudio processAudio(const uint32_t* frames, size_t count, const OutputOptions& options) {
  ProcessedAudio out = shaped(frames, count, options);
  // Taken from the finished samples, so gain, dither and clipping are included.
  out.peak = peakOf(out.samples);
  return out;
}

}  // namespace kv::tool
