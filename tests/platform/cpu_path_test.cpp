/*
 * Checks the choice between the two CPU paths, first as a pure function of setting and capability,
 * then for the running process with its real environment. A forced v3 still falls back to baseline
 * without CPU support.
 */
#include "platform/cpu_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using kv::CpuPath;

TEST(CpuPath, SettingForcesAPathTheCpuCanRun) {
  struct Case {
    const char* setting;
    bool hasV3;
    CpuPath path;
  };
  // Names match exactly and in lower case. An empty or unknown setting such as "avx512" acts like
  // an unset one, leaving the choice to the capability flag.
  const Case cases[] = {
      {nullptr, true, CpuPath::v3},
      {nullptr, false, CpuPath::baseline},
      {"baseline", true, CpuPath::baseline},
      {"baseline", false, CpuPath::baseline},
      {"v3", true, CpuPath::v3},
      {"v3", false, CpuPath::baseline},
      {"", true, CpuPath::v3},
      {"V3", false, CpuPath::baseline},
      {"avx512", true, CpuPath::v3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kv::cpuPathFor(c.setting, c.hasV3), c.path)
        << (c.setting == nullptr ? "unset" : c.setting) << ", v3 " << c.hasV3;
  }
}

// ctest runs this also under KV2WAV_CPU=baseline and =v3.
TEST(CpuPath, TheProcessTakesTheForcedPath) {
  const char* setting = std::getenv("KV2WAV_CPU");
  if (setting != nullptr && std::strcmp(setting, "baseline") == 0) {
    EXPECT_EQ(kv::cpuPath(), CpuPath::baseline);
    return;
  }
  EXPECT_EQ(kv::cpuPath(), kv::cpuHasV3() ? CpuPath::v3 : CpuPath::baseline);
  if (setting != nullptr && std::strcmp(setting, "v3") == 0 && !kv::cpuHasV3()) {
    GTEST_SKIP() << "no x86-64-v3 path in this build or on this CPU: the baseline path runs";
  }
}

}  // namespace
