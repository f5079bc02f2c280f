// The fixed raw PCM file that testPreset writes.
#pragma once

#include <cstddef>

namespace kv {

#ifdef _WIN32
inline constexpr char kDumpPath[] = "C:\\WINDOWS\\DESKTOP\\DULL.PCM";
#else
inline constexpr char kDumpPath[] = "DULL.PCM";  // in the working directory
#endif

// Creates (or truncates) the dump file and writes the bytes as they lie.
// 1 when the file could be created, else 0; the outcome of the write itself
// is not reported.
int writeDumpFile(const void* bytes, size_t count);

}  // namespace kv
