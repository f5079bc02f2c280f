// The process enters static initialisation in a host's floating-point mode
// (flush-to-zero, denormals-are-zero, rounding toward zero): the tables the
// library builds there must still be those of its own mode.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "effects/resonator_tables.h"
#include "engine/globals.h"

namespace {

constexpr unsigned kHostMxcsr = 0x1F80u | 0x8000u | 0x6000u | 0x0040u;
constexpr unsigned kDefaultMxcsr = 0x1F80u;

struct HostMode {
  HostMode() { _mm_setcsr(kHostMxcsr); }
};
// Runs before every initialiser of default priority, the library's included.
__attribute__((init_priority(101))) HostMode hostMode;

std::vector<unsigned char> resonatorTables() {
  std::vector<unsigned char> bytes(sizeof kv::resonatorGain + sizeof kv::resonatorFeedback1 +
                                   sizeof kv::resonatorFeedback2);
  unsigned char* out = bytes.data();
  std::memcpy(out, kv::resonatorGain, sizeof kv::resonatorGain);
  out += sizeof kv::resonatorGain;
  std::memcpy(out, kv::resonatorFeedback1, sizeof kv::resonatorFeedback1);
  out += sizeof kv::resonatorFeedback1;
  std::memcpy(out, kv::resonatorFeedback2, sizeof kv::resonatorFeedback2);
  return bytes;
}

std::vector<unsigned char> rebuiltIn(unsigned mxcsr) {
  _mm_setcsr(mxcsr);
  kv::resonatorTablesBuilt = false;
  kv::buildResonatorTables();
  _mm_setcsr(kDefaultMxcsr);
  return resonatorTables();
}

TEST(StaticInitialisation, BuildsTheTablesInTheLibraryMode) {
  // Links the library's static objects into this program.
  const void* volatile engine = &kv::synthEngine;
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, kHostMxcsr) << "the host's mode did not come back";
  ASSERT_TRUE(kv::resonatorTablesBuilt);
  const std::vector<unsigned char> atStart = resonatorTables();
  EXPECT_EQ(atStart, rebuiltIn(kDefaultMxcsr));
  EXPECT_NE(atStart, rebuiltIn(kHostMxcsr)) << "the host's mode would change the tables";
  rebuiltIn(kDefaultMxcsr);
}

}  // namespace
