// Writes the seed corpora: the test presets (as the golden renders play
// them) with their requests for the preset file target, plus the shapes of
// file the reader treats apart (revision 0, legacy, truncated, bad header);
// and, given a second folder, the same presets as the tool's JSON; given a
// third, their plain file images, as states of the plugin.
//   make_seeds PRESET_DIR [JSON_DIR [STATE_DIR]]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "golden_presets.h"
#ifdef KV2WAV_SEEDS_JSON
#include "presetio/presetio.h"
#endif

namespace {

namespace fs = std::filesystem;
using kv::fuzz::FuzzRequest;

constexpr int32_t kFastTempo = 2000;

bool writeFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string seed(const FuzzRequest& r, const std::vector<uint8_t>& file) {
  return kv::fuzz::encodeRequest(r) + std::string(file.begin(), file.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds PRESET_DIR [JSON_DIR]\n");
    return 2;
  }
  const fs::path presetDir = argv[1];
  fs::create_directories(presetDir);
  bool ok = true;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    const kv::Preset p = c.build();
    FuzzRequest r;
    r.key = c.key;
    r.tempo = c.tempo;
    r.options = c.sequenceBars != 0 ? kv::fuzz::kPlaySequence : 0;
    const std::string name = c.name;
    ok &= writeFile(presetDir / name, seed(r, p.fileImage(2, 15)));
    // The same at a high tempo: a fraction of a second, so that mutations
    // of it render quickly.
    r.tempo = kFastTempo;
    r.options |= kv::fuzz::kReportProgress | kv::fuzz::kInterleave;
    ok &= writeFile(presetDir / (name + "_fast"), seed(r, p.fileImage(2, 15)));
  }

  const kv::Preset plain = kv::golden::plainNote();
  const FuzzRequest asStored;
  std::vector<uint8_t> image = plain.fileImage(2, 0);
  ok &= writeFile(presetDir / "revision_0", seed(asStored, image));
  image = plain.fileImage(2, 15);
  image.resize(image.size() / 2);
  ok &= writeFile(presetDir / "truncated", seed(asStored, image));
  image.resize(9);
  image[5] = 1;
  ok &= writeFile(presetDir / "legacy", seed(asStored, image));
  image[5] = 3;
  ok &= writeFile(presetDir / "newer_version", seed(asStored, image));
  image[0] = 's';
  ok &= writeFile(presetDir / "bad_magic", seed(asStored, image));

#ifdef KV2WAV_SEEDS_JSON
  if (argc > 2) {
    const fs::path jsonDir = argv[2];
    fs::create_directories(jsonDir);
    for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
      kv::presetio::PresetImage pi;
      pi.record = c.build();
      ok &= writeFile(jsonDir / (std::string(c.name) + ".json"), kv::presetio::toJson(pi));
    }
  }
#endif
  if (argc > 3) {
    const fs::path stateDir = argv[3];
    fs::create_directories(stateDir);
    for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
      const std::vector<uint8_t> file = c.build().fileImage(2, 15);
      ok &= writeFile(stateDir / c.name, std::string(file.begin(), file.end()));
    }
  }
  if (!ok) {
    std::fprintf(stderr, "make_seeds: cannot write the seeds\n");
    return 1;
  }
  return 0;
}
