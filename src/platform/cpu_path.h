// Which compilation of the sample loops a process runs: the baseline x86-64
// one, or one for x86-64-v3 (AVX2, BMI2, ...) with the same operations in the
// same order. Chosen once, at the first render, by the CPU; the environment
// variable KV2WAV_CPU forces it: "baseline" always takes the baseline path,
// "v3" the v3 path where the CPU has it (elsewhere the baseline path, never a
// fault); any other value or none chooses by the CPU. Only x86-64 Linux builds
// with GCC have the v3 path (the build defines KV2WAV_CPU_V3).
#pragma once

#include <cstdint>

// A kernel source is compiled once for each path (kv2wav_kernels in
// src/CMakeLists.txt), into namespace kv::KV2WAV_PATH; a build that compiles
// it once gets the baseline path.
#ifndef KV2WAV_PATH
#define KV2WAV_PATH baseline
#endif
// Each function of a kernel source that is called from outside it or through
// a table inlines all it calls, so that the v3 compilation keeps hardly a copy
// of an inline function it shares with baseline code; those it keeps are
// renamed (cmake/OwnWeakCopies.cmake), as the linker could pick them for
// baseline callers.
#define KV2WAV_KERNEL [[gnu::flatten]]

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
