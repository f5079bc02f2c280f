/*
 * Picks the sample loop variant from the environment setting and a CPU query, with baseline as the
 * fallback.
 */
#include "platform/cpu_path.h"

#include <cstdlib>
#include <cstring>

namespace kv {

bool cpuHasV3() {
#ifdef KV2WAV_CPU_V3
  // Needed in case this runs during static initialisation, before the CPU data is filled in.
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v3") != 0;
#else
  return false;
#endif
}

CpuPath cpuPathFor(const char* setting, bool hasV3) {
  if (setting != nullptr && std::strcmp(setting, "baseline") == 0) {
    return CpuPath::baseline;
  }
  return hasV3 ? CpuPath::v3 : CpuPath::baseline;
}

CpuPath chooseCpuPath() {
  return cpuPathFor(std::getenv("KV2WAV_CPU"), cpuHasV3());
}

}  // namespace kv
