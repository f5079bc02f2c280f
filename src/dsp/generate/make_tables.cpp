// Writes the committed table sources of src/ from their definitions:
//   make_tables SOURCE_DIR      (the repository's root)
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "dsp/generate/table_sources.h"

// Exits with 2 on wrong usage and with 1 at the first failure, leaving a file written before it in
// place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR\n", argv[0]);
    return 2;
  }
  try {
    const struct {
      const char* file;
      std::string (*source)();
    } sources[] = {{"/src/dsp/soft_clip_steps.inc", kv::tables::softClipStepsSource},
                   {"/src/sources/wave_sines.inc", kv::tables::waveSinesSource}};
    for (const auto& s : sources) {
      const std::string path = std::string(argv[1]) + s.file;
      // Binary mode stops newline translation, which would make the bytes differ between
      // platforms.
      std::ofstream out(path, std::ios::binary);
      out << s.source();
      // Closing flushes the buffer, so a failed last write shows in the test below, as a failed
      // open does.
      out.close();
      if (!out) {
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
