// The test host built for each platform: plays the takes that
// write_clap_cases stored through a CLAP build of the plugin at every block
// size and compares each take's hash with the render's.
//   clap_replay PLUGIN.clap CASES_FILE
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "case_file.h"
#include "plugin_cases.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: clap_replay PLUGIN.clap CASES_FILE\n");
    return 2;
  }
  try {
    int played = 0, differ = 0;
    for (const kvtest::plugin::StoredCase& c : kvtest::plugin::readCases(argv[2])) {
      for (const int32_t block : kvtest::plugin::kBlocks) {
        const auto host = kvtest::plugin::openClap(argv[1]);
        const bool loaded = host->loadState(c.state);
        const kvtest::plugin::Take take =
            kvtest::plugin::play(*host, c.events, c.frames, block, c.transport);
        const uint64_t hash = kvtest::plugin::takeHash(take, c.frames);
        ++played;
        if (!loaded || hash != c.hash) {
          ++differ;
          std::printf("%s, block %d: %s %016" PRIx64 ", the render's %016" PRIx64 "\n",
                      c.name.c_str(), static_cast<int>(block),
                      loaded ? "hash" : "state refused, hash", hash, c.hash);
        }
      }
    }
    std::printf("clap_replay: %d takes, %d with the render's hash\n", played, played - differ);
    return played > 0 && differ == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "clap_replay: %s\n", e.what());
    return 1;
  }
}
