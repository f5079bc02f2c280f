// The golden renders without GTest, one case per process, for builds whose
// programs run under an emulator (golden_test.sh runs every case):
//   golden_host --list   prints every case's name
//   golden_host NAME     renders the case as the first render of this process
//                        by genPreset, then on a fresh renderer with three
//                        threads; prints "NAME HASH" and exits 0 when both
//                        give the case's recorded hash
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "golden_render.h"

namespace {

using kv::golden::GoldenCase;
using kv::golden::kGoldenCases;

const GoldenCase* findCase(const char* name) {
  for (const GoldenCase& c : kGoldenCases) {
    if (std::strcmp(name, c.name) == 0) {
      return &c;
    }
  }
  return nullptr;
}

std::string presetPath(const GoldenCase& c) {
  return (std::filesystem::temp_directory_path() /
          ("kv2wav_golden_host_" + std::string(c.name) + "_" + std::to_string(getpid()) + ".syn"))
      .string();
}

// Whether the hash is the recorded one; says what differs when not.
bool matches(const GoldenCase& c, const char* how, const std::string& hash) {
  if (hash == c.sha256) {
    return true;
  }
  std::printf("%s %s: %s, recorded %s\n", c.name, how,
              hash.empty() ? "the render failed" : hash.c_str(), c.sha256);
  return false;
}

int renderCase(const GoldenCase& c) {
  const std::string path = presetPath(c);
  const bool first = matches(c, "by genPreset", kv::golden::renderCaseHash(c, path));
  KvRenderer* renderer = kvCreateRenderer();
  bool threaded = renderer != nullptr && kvSetRendererThreads(renderer, 3) == 1;
  threaded = matches(c, "on three threads",
                     threaded ? kv::golden::renderCase(c, path, renderer).hash : std::string());
  kvDeleteRenderer(renderer);
  if (!first || !threaded) {
    return 1;
  }
  std::printf("%s %s\n", c.name, c.sha256);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const GoldenCase& c : kGoldenCases) {
      std::printf("%s\n", c.name);
    }
    return 0;
  }
  const GoldenCase* c = argc == 2 ? findCase(argv[1]) : nullptr;
  if (c == nullptr) {
    std::fprintf(stderr, "usage: golden_host --list | NAME (a golden case)\n");
    return 2;
  }
  return renderCase(*c);
}
