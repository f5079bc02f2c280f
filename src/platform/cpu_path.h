// Which compilation of the sample loops a process runs: the baseline x86-64
// one, or one for x86-64-v3 (AVX2, BMI2, ...) with the same operations in the
// same order. Chosen once, at the first render, by the CPU; the environment
// variable KV2WAV_CPU forces it: "baseline" always takes the baseline path,
// "v3" the v3 path where the CPU has it (elsewhere the baseline path, never a
// fault); any other value or none chooses by the CPU. Only x86-64 Linux builds
// with GCC have the v3 path (the build defines KV2WAV_CPU_V3).
#pragma once

#include <cstdint>

#ifdef KV2WAV_CPU_V3
// The entry of a v3 loop: everything it calls from its own file is inlined into
// it, so the callees' out-of-line copies stay baseline code.
#define KV2WAV_V3_ENTRY [[gnu::target("arch=x86-64-v3"), gnu::flatten]]
#endif

namespace kv {

enum class CpuPath : uint8_t { baseline, v3 };

// Whether this CPU and this build can run the v3 path.
bool cpuHasV3();

// The path for a KV2WAV_CPU value (null when unset).
CpuPath cpuPathFor(const char* setting, bool hasV3);

CpuPath chooseCpuPath();

// The process's path, immutable once chosen.
inline CpuPath cpuPath() {
  static const CpuPath path = chooseCpuPath();
  return path;
}

}  // namespace kv
