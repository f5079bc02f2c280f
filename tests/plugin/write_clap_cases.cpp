// Writes the takes of plugin_cases.h with the hashes of their renders, for
// clap_replay: write_clap_cases FILE WORK_FOLDER
#include <cstdio>
#include <exception>

#include "case_file.h"
#include "plugin_cases.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_clap_cases FILE WORK_FOLDER\n");
    return 2;
  }
  try {
    std::vector<kvtest::plugin::PluginCase> cases = kvtest::plugin::patternCases();
    // The clip cases follow the pattern cases in the file, and each is moved out of the returned
    // list, which is not used again.
    for (kvtest::plugin::PluginCase& c : kvtest::plugin::clipCases(argv[2])) {
      cases.push_back(std::move(c));
    }
    std::vector<kvtest::plugin::StoredCase> stored;
    for (const kvtest::plugin::PluginCase& c : cases) {
      // The hash covers c.frames frames of the reference and is stored in its place, so the audio
      // itself stays out of the file.
      stored.push_back({c.name, c.state, c.events, c.frames, c.transport,
                        kvtest::plugin::takeHash(c.reference, c.frames)});
    }
    kvtest::plugin::writeCases(argv[1], stored);
    std::printf("%zu takes in %s\n", stored.size(), argv[1]);
  } catch (const std::exception& e) {
    // Exit code 1 means a failure while building or writing the cases; wrong arguments give 2.
    std::fprintf(stderr, "write_clap_cases: %s\n", e.what());
    return 1;
  }
  return 0;
}
