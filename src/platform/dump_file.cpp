/*
 * Writes a byte block to a fixed path, in binary mode so that Windows leaves newline bytes alone.
 */
#include "platform/dump_file.h"

#include <cstdio>

namespace kv {

int writeDumpFile(const void* bytes, size_t count) {
  std::FILE* file = std::fopen(kDumpPath, "wb");
  if (file == nullptr) {
    return 0;
  }
  if (count > 0) {
    std::fwrite(bytes, 1, count, file);
  }
  std::fclose(file);
  return 1;
}

}  // namespace kv
