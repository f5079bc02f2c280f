// Writes the golden cases as preset files for the tests of the fronts:
//   write_golden DIR   DIR/NAME.syn for each case, and DIR/golden.txt with a
//                      line "NAME KEY TEMPO SEQUENCE_BARS SHA256" per case.
#include <cstdio>
#include <filesystem>
#include <string>

#include "golden_presets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_golden DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::FILE* list = std::fopen((dir / "golden.txt").string().c_str(), "w");
  if (list == nullptr) {
    std::fprintf(stderr, "write_golden: cannot write %s\n", (dir / "golden.txt").c_str());
    return 1;
  }
  int status = 0;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    const std::string path = (dir / (std::string(c.name) + ".syn")).string();
    if (c.build().saveToFile(path.c_str(), 2, 15) != 1) {
      std::fprintf(stderr, "write_golden: cannot write %s\n", path.c_str());
      status = 1;
    }
    std::fprintf(list, "%s %d %d %d %s\n", c.name, c.key, c.tempo, c.sequenceBars, c.sha256);
  }
  return std::fclose(list) == 0 ? status : 1;
}
