// The process runs in a host's floating-point mode (flush-to-zero,
// denormals-are-zero, rounding toward zero) from before static
// initialisation on: the tables the first render builds must still be those
// of the library's own mode.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <memory>

#include "api/preset_handle.h"
#include "effects/resonator_tables.h"
#include "kv2wav.h"
#include "render/golden_presets.h"

namespace {

constexpr unsigned kHostMxcsr = 0x1F80u | 0x8000u | 0x6000u | 0x0040u;
constexpr unsigned kDefaultMxcsr = 0x1F80u;

struct HostMode {
  HostMode() { _mm_setcsr(kHostMxcsr); }
};
// Runs before every initialiser of default priority, the library's included.
__attribute__((init_priority(101))) HostMode hostMode;

template <typename Table>
bool builtAlike(const Table& built, unsigned mxcsr) {
  _mm_setcsr(mxcsr);
  const auto rebuilt = std::make_unique<Table>();
  _mm_setcsr(kHostMxcsr);
  return std::memcmp(&built, rebuilt.get(), sizeof(Table)) == 0;
}

TEST(HostMode, TheFirstRenderBuildsTheTablesInTheLibraryMode) {
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, kHostMxcsr) << "start-up changed the host's mode";
  PresetHandle* handle = createPreset();
  ASSERT_NE(handle, nullptr);
  handle->preset = new kv::Preset(kv::golden::allEffects());
  handle->loadResult = 1;
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  request.sequenceBars = 1;
  ASSERT_EQ(genPreset(handle, &request), 1);
  deletePreset(handle);
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, kHostMxcsr) << "the host's mode did not come back";

  EXPECT_TRUE(builtAlike(kv::resonatorTables(), kDefaultMxcsr));
  EXPECT_FALSE(builtAlike(kv::resonatorTables(), kHostMxcsr))
      << "the host's mode would change the tables";
  _mm_setcsr(kDefaultMxcsr);
}

}  // namespace
