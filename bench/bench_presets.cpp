// Writes the random presets of bench/preset_ranges.json as preset files, or
// prints them as the tool's JSON:
//   bench_presets DIR COUNT [SEED [PROFILE]]   DIR/random_00000.syn ...
//   bench_presets --json COUNT [SEED [PROFILE]]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "presetio/preset_image.h"
#include "presetio/preset_json.h"
#include "random_presets.h"

// Exits with 2 for a wrong argument count and 1 for anything that fails later. std::stoull throws
// on a COUNT or SEED that is not a number, so those end in the catch block too.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s DIR|--json COUNT [SEED [PROFILE]]\n", argv[0]);
    return 2;
  }
  try {
    const std::string out = argv[1];
    const unsigned long long count = std::stoull(argv[2]);
    const unsigned long long seed = argc > 3 ? std::stoull(argv[3]) : 1;
    const kv::bench::Json ranges = kv::bench::RandomPresets::defaultRanges();
    // An empty profile name selects the defaultProfile of the ranges file.
    const kv::bench::RandomPresets presets(ranges, argc > 4 ? argv[4] : "");
    if (out != "--json") {
      std::filesystem::create_directories(out);
    }
    // Each preset depends only on the seed and i, so a larger COUNT repeats the earlier presets
    // and adds new ones after them.
    for (unsigned long long i = 0; i < count; ++i) {
      const kv::bench::Json json = presets.draw(seed, i);
      if (out == "--json") {
        std::printf("%s\n", json.dump().c_str());
        continue;
      }
      char name[32];
      // Index 42 gives random_00042.syn. A 20-digit index still fits: 7 + 20 + 4 characters and
      // the terminator fill the 32 bytes.
      std::snprintf(name, sizeof name, "random_%05llu.syn", i);
      const auto bytes = kv::presetio::encodeImage(kv::presetio::jsonToImage(json));
      const std::string path = (std::filesystem::path(out) / name).string();
      std::FILE* f = std::fopen(path.c_str(), "wb");
      // fclose belongs to the test because buffered bytes may fail to reach the disk only when it
      // flushes them.
      if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
          std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
