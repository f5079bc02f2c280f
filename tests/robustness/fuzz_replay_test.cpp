// Replays the preset file fuzz target's findings (fixtures/preset, each a
// request header and a preset file, see fuzz_input.h) and the shapes of its
// seed corpus through the target's own harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "preset_harness.h"
#include "robustness_files.h"

namespace kv::robust {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> withRequest(const fuzz::FuzzRequest& r, const std::vector<uint8_t>& file) {
  const std::string head = fuzz::encodeRequest(r);
  std::vector<uint8_t> input(head.begin(), head.end());
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

TEST(FuzzReplay, Findings) {
  const fs::path dir = fs::path(KV2WAV_FIXTURES) / "preset";
  if (!fs::exists(dir)) {
    GTEST_SKIP() << "no findings yet";
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    SCOPED_TRACE(e.path().filename().string());
    const std::vector<uint8_t> input = readBytes(e.path());
    EXPECT_EQ(fuzz::runPresetInput(input.data(), input.size()), "");
  }
}

// The findings again, each reduced to the preset that shows it.
TEST(FuzzReplay, ReducedFindings) {
  struct Finding {
    const char* what;
    Preset preset;
    fuzz::FuzzRequest request;
  };
  // At half rate, the distance to the end-of-notes mark from position 0
  // rounded up to computed samples wrapped to 0: an empty run, read out of
  // bounds and never advancing.
  Preset halfRate = tinyNote();
  halfRate.doubleLength = 1;
  halfRate.sequenceOff = 0;
  halfRate.notes[0] = 24;
  const Finding findings[] = {
      {"half rate, the last note at the start of a pass", halfRate, {-1, 480, fuzz::kPlaySequence}},
  };
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.what);
    const std::vector<uint8_t> input = withRequest(f.request, imageOf(f.preset));
    EXPECT_EQ(fuzz::runPresetInput(input.data(), input.size()), "");
  }
}

TEST(FuzzReplay, SeedShapes) {
  for (const golden::GoldenCase& c : golden::kGoldenCases) {
    SCOPED_TRACE(c.name);
    fuzz::FuzzRequest r;
    r.key = c.key;
    r.tempo = 4000;
    r.options = fuzz::kPlaySequence | fuzz::kReportProgress | fuzz::kInterleave;
    if (c.sequenceBars == 0) {
      r.options = fuzz::kReportProgress;
    }
    const std::vector<uint8_t> input = withRequest(r, imageOf(c.build()));
    EXPECT_EQ(fuzz::runPresetInput(input.data(), input.size()), "");
  }
  std::vector<uint8_t> file = imageOf(tinyNote(), 0);
  for (const size_t size : {file.size(), size_t{5000}, size_t{9}, size_t{4}, size_t{0}}) {
    file.resize(size);
    const std::vector<uint8_t> input = withRequest(fuzz::FuzzRequest{}, file);
    EXPECT_EQ(fuzz::runPresetInput(input.data(), input.size()), "") << size << " bytes";
  }
}

TEST(FuzzReplay, RequestHeaderRoundTrips) {
  for (const fuzz::FuzzRequest r : {fuzz::FuzzRequest{-1, -1, 1}, fuzz::FuzzRequest{72, 32767, 7},
                                    fuzz::FuzzRequest{0, -32768, 0}}) {
    const std::string head = fuzz::encodeRequest(r);
    const fuzz::FuzzRequest back =
        fuzz::decodeRequest(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    EXPECT_EQ(back.key, r.key);
    EXPECT_EQ(back.tempo, r.tempo);
    EXPECT_EQ(back.options, r.options);
  }
}

}  // namespace
}  // namespace kv::robust
