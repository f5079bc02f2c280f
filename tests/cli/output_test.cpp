// What `render` writes when asked for more than the library's buffer: other
// sample formats and rates, gain, trimming, tags; and the buffer's hash.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "output_options.h"
#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

// Compares what `render` writes with the buffer the library itself produces for the same preset.
// The fixture saves one preset, renders it through the library in a fresh process and keeps the
// samples; its render() runs the tool with extra options and reads the file back with libsndfile
// into an Audio. The tests then check samples, header bytes, tags, the summary on standard error
// and the hash against that reference. Two tests at the side need no preset: one calls
// processAudio directly, the other asks for the version.
struct Audio {
  int rate = 0;
  int format = 0;
  std::vector<int32_t> ints;  // the value in the top bits
  std::vector<float> floats;
  std::string title, comment;
};

// Reads the file twice, as integers and as floats, so a test can use whichever reading is exact
// for the format. A file that cannot be opened is reported and gives an empty Audio.
Audio readAudio(const std::string& path) {
  Audio a;
  // libsndfile wants the format field to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(sf, nullptr) << path << ": " << sf_strerror(nullptr);
  if (sf == nullptr) {
    return a;
  }
  EXPECT_EQ(info.channels, 2);
  a.rate = info.samplerate;
  a.format = info.format;
  // Room for two channels per frame; the sf_readf calls count frames, not samples.
  a.ints.resize(static_cast<size_t>(info.frames) * 2);
  sf_readf_int(sf, a.ints.data(), info.frames);
  // The integer pass left the position at the end, so the float pass would read nothing without
  // this.
  sf_seek(sf, 0, SEEK_SET);
  a.floats.resize(a.ints.size());
  sf_readf_float(sf, a.floats.data(), info.frames);
  const char* title = sf_get_string(sf, SF_STR_TITLE);
  const char* comment = sf_get_string(sf, SF_STR_COMMENT);
  // The strings belong to the open file and may be null when a tag is missing, so they are copied
  // before sf_close.
  a.title = title != nullptr ? title : "";
  a.comment = comment != nullptr ? comment : "";
  sf_close(sf);
  return a;
}

std::vector<int> samplesOf(const std::vector<uint8_t>& buffer) {
  std::vector<int> s(buffer.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // The buffer is little-endian. The cast restores the sign: bytes 0x00 0x80 give 0x8000, which
    // becomes -32768.
    s[i] = static_cast<int16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  }
  return s;
}

// Summed in double so that long renders do not lose small squares. The input must not be empty, as
// the sum is divided by its size.
double rms(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += double{v} * v;
  return std::sqrt(e / static_cast<double>(x.size()));
}

class ToolOutput : public testing::Test {
 protected:
  // Fatal checks here keep the test body from running without a reference.
  void SetUp() override {
    kv::Preset p = audiblePreset(0);
    p.tailTicks = 2000;  // ends in exact silence
    // The line break matters: the title tag takes the first line, while the comment tag holds
    // both.
    std::strcpy(p.comment, "Warm bass\nwith a second line");
    ASSERT_EQ(p.saveToFile(preset_.c_str(), 2, 15), 1);
    library_ = renderInFreshProcess(preset_);
    ASSERT_EQ(library_.result, 1);
    samples_ = samplesOf(library_.buffer);
  }
  // A failed run is recorded but does not stop the test; reading the file back then fails as well.
  // Pass run to look at the tool's messages.
  Audio render(const std::string& name, std::vector<std::string> options, ToolRun* run = nullptr) {
    std::vector<std::string> args = {"render", preset_, "-o", dir_.path(name)};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (run != nullptr) {
      *run = r;
    }
    return readAudio(dir_.path(name));
  }

  Scratch dir_;
  // Built from dir_, so dir_ has to stay declared before it.
  std::string preset_ = dir_.path("bass.syn");
  LibraryRender library_;
  std::vector<int> samples_;
};

TEST_F(ToolOutput, ExactFormatsHoldTheBufferSampleForSample) {
  struct Case {
    const char* file;
    std::vector<std::string> options;
    int format;
  };
  // None of these options may change a sample: the wider formats hold 16 bits exactly, a gain of 0
  // dB is a factor of 1, and 44100 is the buffer's own rate.
  const Case cases[] = {
      {"a.wav", {"--bits", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"b.aiff", {"--bits", "32"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
      {"c.flac", {"--bits", "24", "--gain", "0"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"d.wav", {"--rate", "44100"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"e.wav", {"--bits", "float"}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
  };
  for (const Case& c : cases) {
    const Audio a = render(c.file, c.options);
    EXPECT_EQ(a.format, c.format) << c.file;
    EXPECT_EQ(a.rate, 44100);
    ASSERT_EQ(a.ints.size(), samples_.size()) << c.file;
    size_t differ = 0;
    const bool floats = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    for (size_t i = 0; i < samples_.size(); ++i) {
      // A 16-bit sample is expected in the top half of the 32-bit value: -1 becomes -65536. The
      // shift is done unsigned because the sample may be negative. Float files skip this check, as
      // libsndfile does not scale floats to integers by default.
      differ +=
          !floats && a.ints[i] != static_cast<int32_t>(static_cast<uint32_t>(samples_[i]) << 16);
      // Exact comparison is right here: dividing a 16-bit value by a power of two loses nothing in
      // a float, such as 16384 to 0.5.
      differ += a.floats[i] != static_cast<float>(samples_[i]) / 32768.0f;
    }
    EXPECT_EQ(differ, 0u) << c.file;
  }
}

// The bytes of a RIFF file's chunk; empty when it has none.
std::vector<uint8_t> riffChunk(const std::vector<uint8_t>& file, const std::string& id) {
  // The chunks start after the 12 bytes of "RIFF", the file size and the form type.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 |
                          static_cast<uint32_t>(file[at + 7]) << 24;
    if (std::string(file.begin() + at, file.begin() + at + 4) == id) {
      // The end is clamped to the file, so a chunk that claims more than is there gives what
      // remains.
      return std::vector<uint8_t>(file.begin() + at + 8,
                                  file.begin() + std::min<size_t>(file.size(), at + 8 + size));
    }
    // Chunks are padded to an even length and the pad byte is not part of the size: a chunk of 3
    // bytes takes 8 + 3 + 1 = 12.
    at += 8 + size + size % 2;
  }
  return {};
}

// Float WAV needs the extensible form that readers such as sox expect.
TEST_F(ToolOutput, FloatWavIsExtensible) {
  // Run with and without a gain, so that both an untouched and a processed buffer must get the
  // same header.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--bits", "float"}, {"--bits", "float", "--gain", "-3"}}) {
    const Audio a = render("f.wav", options);
    EXPECT_EQ(a.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    EXPECT_EQ(a.title, "Warm bass");
    const std::vector<uint8_t> format = riffChunk(readBytes(dir_.path("f.wav")), "fmt ");
    const std::vector<uint8_t> expected = {
        0xfe, 0xff, 2,    0,    0x44, 0xac, 0,    0,
        0x20, 0x62, 0x05, 0,    8,    0,    32,   0,  // WAVEFORMATEX
        22,   0,    32,   0,    3,    0,    0,    0,  // stereo front pair
        3,    0,    0,    0,    0,    0,    0x10, 0,
        0x80, 0,    0,    0xaa, 0,    0x38, 0x9b, 0x71};  // IEEE float
    EXPECT_EQ(format, expected);
  }
  // The same render writes the same bytes, in every format that holds floats.
  for (const char* name : {"f.wav", "f.aif"}) {
    render(std::string("again_") + name, {"--bits", "float"});
    const std::vector<uint8_t> first = readBytes(dir_.path(std::string("again_") + name));
    // A write time kept in whole seconds would be equal in two quick renders. Waiting a second
    // makes it show up as a difference.
    sleep(1);
    render(std::string("again_") + name, {"--bits", "float"});
    EXPECT_EQ(readBytes(dir_.path(std::string("again_") + name)), first) << name;
  }
  // Integer WAV keeps the plain header.
  render("i.wav", {"--bits", "24"});
  // Format tag 1 is plain PCM; its low byte comes first.
  EXPECT_EQ(riffChunk(readBytes(dir_.path("i.wav")), "fmt ")[0], 1);
}

TEST_F(ToolOutput, TrimCutsTheSilentEndOnly) {
  size_t sounding = samples_.size() / 2;
  // Steps back over frames in which both channels are zero. A frame with sound on one side ends
  // the search, so trimming must keep it.
  while (sounding > 0 && samples_[2 * sounding - 1] == 0 && samples_[2 * sounding - 2] == 0) {
    --sounding;
  }
  // Without a clear stretch of silence the comparison would also pass for a tool that trims
  // nothing.
  ASSERT_LT(sounding, samples_.size() / 2 - 1000) << "the fixture has no silent end";
  ToolRun run;
  const Audio a = render("t.wav", {"--trim"}, &run);
  ASSERT_EQ(a.ints.size(), sounding * 2);
  for (size_t i = 0; i < a.ints.size(); ++i) {
    ASSERT_EQ(a.ints[i] >> 16, samples_[i]) << i;
  }
  EXPECT_NE(run.err.find("trimmed " + std::to_string(samples_.size() / 2 - sounding)),
            std::string::npos)
      << run.err;
}

TEST_F(ToolOutput, GainAndNormalizeScaleAndReportClipping) {
  int peak = 0;
  size_t overTenfold = 0;
  for (int s : samples_) {
    peak = std::max(peak, std::abs(s));
    // 20 dB is ten times the amplitude, so 3277 clips (32770) and 3276 does not (32760).
    overTenfold += std::abs(s) * 10 > 32767 ? 1 : 0;
  }
  ToolRun run;
  Audio a = render("g.wav", {"--gain", "20"}, &run);
  EXPECT_NE(run.err.find(", " + std::to_string(overTenfold) + " samples clipped"),
            std::string::npos)
      << run.err;
  size_t atFullScale = 0;
  for (int32_t v : a.ints) atFullScale += (v >> 16) == 32767 || (v >> 16) == -32768;
  // Every clipped sample must sit at one of the two limits. At least, not exactly, since a sample
  // may also reach a limit without being clipped.
  EXPECT_GE(atFullScale, overTenfold);

  struct Case {
    const char* option;
    int peak;
  };
  // -6 dB is a factor of about 0.5012, which takes full scale to about 16423. The tolerance of 1
  // leaves room for rounding.
  const Case cases[] = {{"--normalize", 32767}, {"--normalize=-6", 16423}};
  for (const Case& c : cases) {
    a = render("n.wav", {c.option}, &run);
    int got = 0;
    for (int32_t v : a.ints) got = std::max(got, std::abs(v >> 16));
    EXPECT_NEAR(got, c.peak, 1) << c.option;
    EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
  }
  // -6.0206 dB is a factor of one half. An odd sample lands between two steps, 5 on 2.5, so the
  // rounded value may be 0.5 away.
  a = render("h.wav", {"--gain", "-6.0206"});
  // The odd stride makes the spot checks alternate between left and right.
  for (size_t i = 0; i < samples_.size(); i += 97) {
    EXPECT_NEAR(a.ints[i] >> 16, samples_[i] / 2.0, 0.51) << i;
  }
  // Shows that the preset is loud enough for the clipping checks to mean something: above 10000,
  // ten times the peak is far past the limit.
  EXPECT_GT(peak, 10000);
}

// The summary's peak is the file's: after gain, normalisation and resampling.
TEST_F(ToolOutput, TheSummarysPeakIsWhatTheFileHolds) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--normalize"},
      {"--normalize=-6"},
      {"--gain", "-3"},
      {"--gain", "20"},
      {"--gain", "3", "--bits", "float"},
      {"--normalize=-1", "--rate", "48000", "--bits", "24"},
      {"--trim", "--bits", "32"},
  };
  for (const std::vector<std::string>& options : cases) {
    // The size is tested first because the shorter option lists have no third entry.
    const std::string name =
        options.size() > 2 && options[2] == "--bits" && options[3] == "float" ? "f.wav" : "p.wav";
    ToolRun run;
    const Audio a = render(name, options, &run);
    double peak = 0;
    // Float files may hold a peak above 1, which the summary must show as a positive level.
    // Integers are divided by 2^31 because they fill the top bits: 16384 is read as 2^30, so 0.5
    // or -6.0 dBFS. Going through double also keeps the lowest integer from overflowing in fabs.
    if ((a.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
      for (float v : a.floats) peak = std::max(peak, std::fabs(double{v}));
    } else {
      for (int32_t v : a.ints) peak = std::max(peak, std::fabs(static_cast<double>(v)) / 0x1p31);
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, ", peak %.1f dBFS,", 20 * std::log10(peak));
    EXPECT_NE(run.err.find(expected), std::string::npos)
        << (options.empty() ? "" : options[0]) << ": " << expected << "\n"
        << run.err;
  }
}

// Counts in the summary's notes agree with their nouns.
TEST(ToolProcessing, NotesCountInTheSingularToo) {
  struct Case {
    std::vector<int16_t> samples;  // interleaved stereo
    kv::tool::OutputOptions options;
    std::string note;
  };
  kv::tool::OutputOptions trim;
  trim.trim = true;
  kv::tool::OutputOptions loud;
  loud.gainDb = 20;
  // Copied after the gain is set, so it differs from loud in its sample format alone.
  kv::tool::OutputOptions floatLoud = loud;
  floatLoud.bits = kv::tool::SampleBits::float32;
  // At 20 dB the 30000 becomes 300000 and clips while the 6 becomes 60. As float the same sample
  // is kept, and the note says so.
  const Case cases[] = {
      {{5, 6, 0, 0}, trim, "trimmed 1 silent frame"},
      {{5, 6, 0, 0, 0, 0}, trim, "trimmed 2 silent frames"},
      {{30000, 6}, loud, "1 sample clipped"},
      {{30000, -30000}, loud, "2 samples clipped"},
      {{30000, 6}, floatLoud, "1 sample beyond full scale, kept"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> frames(c.samples.size() / 2);
    // Packs each left and right pair into the single 32-bit frame that processAudio takes; four
    // samples make two frames.
    std::memcpy(frames.data(), c.samples.data(), c.samples.size() * 2);
    const kv::tool::ProcessedAudio out =
        kv::tool::processAudio(frames.data(), frames.size(), c.options);
    EXPECT_NE(std::find(out.notes.begin(), out.notes.end(), c.note), out.notes.end()) << c.note;
  }
}

TEST_F(ToolOutput, ResamplingKeepsLengthAndLevel) {
  // The comma runs the render first and drops its result, so the file exists when its path is
  // read.
  const Audio original = readAudio((render("o.wav", {}), dir_.path("o.wav")));
  const int rates[] = {48000, 22050, 96000};
  for (int rate : rates) {
    const Audio a = render("r.flac", {"--rate", std::to_string(rate)});
    EXPECT_EQ(a.rate, rate);
    // The duration must stay the same: 44100 frames become 48000 at 48 kHz. Two frames of slack
    // cover rounding at the ends.
    const double frames = static_cast<double>(samples_.size() / 2) * rate / 44100;
    EXPECT_NEAR(static_cast<double>(a.floats.size() / 2), frames, 2) << rate;
    // At 22050 Hz everything above 11025 Hz is lost, so the level may drop by up to 1 dB. The
    // higher rates keep the whole spectrum and must match within 0.05 dB.
    EXPECT_NEAR(20 * std::log10(rms(a.floats) / rms(original.floats)), 0, rate < 44100 ? 1 : 0.05)
        << rate;
  }
}

TEST_F(ToolOutput, OpusAt48000Hz) {
  const Audio original = readAudio((render("o.wav", {}), dir_.path("o.wav")));
  const Audio a = render("x.opus", {"--rate", "48000"});
  EXPECT_EQ(a.format, SF_FORMAT_OGG | SF_FORMAT_OPUS);
  EXPECT_EQ(a.rate, 48000);
  EXPECT_NEAR(static_cast<double>(a.floats.size() / 2),
              static_cast<double>(samples_.size() / 2) * 48000 / 44100, 2);
  // Opus is lossy, so its level gets a wider tolerance than plain resampling to a higher rate.
  EXPECT_NEAR(20 * std::log10(rms(a.floats) / rms(original.floats)), 0, 0.5);
}

TEST_F(ToolOutput, DitherIsSmallAndRepeatable) {
  // The gain makes most results fall between two 16-bit steps, which gives the dither something to
  // act on.
  const Audio plain = render("p.wav", {"--gain", "-3"});
  const Audio a = render("d1.wav", {"--gain", "-3", "--dither"});
  const Audio b = render("d2.wav", {"--gain", "-3", "--dither"});
  EXPECT_EQ(a.ints, b.ints);
  ASSERT_EQ(a.ints.size(), plain.ints.size());
  size_t changed = 0;
  for (size_t i = 0; i < a.ints.size(); ++i) {
    const int d = (a.ints[i] >> 16) - (plain.ints[i] >> 16);
    // Dither may move a sample by one step at most, while more than a tenth of them must move;
    // otherwise the option could do nothing and still pass.
    ASSERT_LE(std::abs(d), 1) << i;
    changed += d != 0;
  }
  EXPECT_GT(changed, a.ints.size() / 10);
}

TEST_F(ToolOutput, ThePresetsCommentIsTheFilesTags) {
  for (const char* file : {"m.wav", "m.flac", "m.aiff"}) {
    const Audio a = render(file, {});
    EXPECT_EQ(a.title, "Warm bass") << file;
    // For AIFF only the title is checked.
    if (std::string(file) != "m.aiff") {
      EXPECT_EQ(a.comment, "Warm bass\nwith a second line") << file;
    }
    ASSERT_EQ(a.ints.size(), samples_.size());
    // A spot check that writing tags leaves the audio in place.
    EXPECT_EQ(a.ints[1000] >> 16, samples_[1000]);
  }
}

TEST_F(ToolOutput, HashIsTheLibraryBuffersWhateverIsWritten) {
  const std::string expected = "pcm_sha256 " + sha256(library_.buffer) + "  " + preset_ + "\n";
  // Taken by value, because --hash is appended to each list. The options change rate, level,
  // length and depth, yet the hash must stay that of the untouched buffer.
  for (std::vector<std::string> options : {std::vector<std::string>{},
                                           {"--rate", "48000", "--gain", "-2"},
                                           {"--trim", "--bits", "24"}}) {
    ToolRun run;
    options.push_back("--hash");
    render("x.flac", options, &run);
    EXPECT_EQ(run.out, expected);
  }
  const ToolRun toStdout = runTool({"render", preset_, "-o", "-", "--hash", "--format", "raw"});
  // With -o - the audio itself goes to standard output, so the hash line has to move to standard
  // error. The line break is cut from the expected text before the search.
  EXPECT_NE(toStdout.err.find(expected.substr(0, expected.size() - 1)), std::string::npos);
}

TEST_F(ToolOutput, OptionsThatCannotWorkAreUsageErrors) {
  struct Case {
    std::vector<std::string> options;
    const char* file;
    const char* message;
  };
  // An .opus file without --rate fails because the default is the buffer's 44100 Hz. The last case
  // gives a valid rate, so the quality name is the one thing wrong with it.
  const Case cases[] = {
      {{"--rate", "0"}, "x.wav", "--rate"},
      {{"--rate", "500000"}, "x.wav", "--rate"},
      {{"--bits", "12"}, "x.wav", "--bits"},
      {{"--bits", "32"}, "x.flac", "flac files cannot hold 32-bit samples"},
      {{"--bits", "float"}, "x.flac", "flac files cannot hold float samples"},
      {{"--gain", "3", "--normalize"}, "x.wav", "excludes"},
      {{}, "x.opus", "Opus is written only at 48,000 Hz"},
      {{"--rate", "44100"}, "x.opus", "add --rate 48000"},
      {{"--rate", "48000", "--bits", "24"}, "x.opus", "opus files hold compressed audio"},
      {{"--normalize=3"}, "x.wav", "--normalize"},
      {{"--resample-quality", "great", "--rate", "48000"}, "x.wav", "--resample-quality"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", preset_, "-o", dir_.path(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.path(c.file))) << c.message;
  }
}

// The enumeration's inner numbers are no sample formats.
TEST_F(ToolOutput, BitsTakeTheFourNamesOnly) {
  // Besides plain numbers these try near misses, such as "16.0" and "Float", and an empty value;
  // the match must be exact.
  for (const char* bits : {"0", "1", "3", "8", "12", "16.0", "Float", ""}) {
    const ToolRun run = runTool({"render", preset_, "-o", dir_.path("x.wav"), "--bits", bits});
    EXPECT_EQ(run.status, 2) << bits;
    // The whole error output is compared, so nothing else may be printed with the message.
    EXPECT_EQ(run.err, "kv2wav: --bits takes 16, 24, 32 or float\n") << bits;
    EXPECT_FALSE(std::filesystem::exists(dir_.path("x.wav"))) << bits;
  }
}

TEST(ToolVersion, NamesTheToolAndTheLibrary) {
  const ToolRun run = runTool({"--version"});
  EXPECT_EQ(run.status, 0);
  // The tool and the library must report the same version.
  EXPECT_EQ(run.out,
            std::string("kv2wav ") + KV2WAV_VERSION + ", library " + KV2WAV_VERSION + "\n");
}

}  // namespace
}  // namespace kvtest
