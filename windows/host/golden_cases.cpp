// The golden cases of tests/render, offered to the C test host.
#include "golden_cases.h"

#include <cstring>
#include <iterator>

#include "golden_presets.h"
#include "sha256.h"

namespace {

using kv::golden::kGoldenCases;

// The file version and revision golden_render.h writes the presets with.
constexpr int16_t kFileVersion = 2;
constexpr int16_t kFileRevision = 15;

// Valid indices run from 0 to goldenCaseCount() - 1; the functions here that take an index test it
// before they touch the table.
bool known(int index) {
  return index >= 0 && index < static_cast<int>(std::size(kGoldenCases));
}

}  // namespace

extern "C" {

int goldenCaseCount(void) {
  return static_cast<int>(std::size(kGoldenCases));
}

const char* goldenCaseName(int index) {
  return known(index) ? kGoldenCases[index].name : "";
}

// An unknown index leaves all three outputs as they were, so the caller should set them
// beforehand.
void goldenCaseRequest(int index, int32_t* key, int32_t* tempo, int32_t* sequenceBars) {
  if (known(index)) {
    *key = kGoldenCases[index].key;
    *tempo = kGoldenCases[index].tempo;
    *sequenceBars = kGoldenCases[index].sequenceBars;
  }
}

const char* goldenCaseHash(int index) {
  return known(index) ? kGoldenCases[index].sha256 : "";
}

int goldenCaseWrite(int index, const char* path) {
  if (!known(index)) {
    return 0;
  }
  return kGoldenCases[index].build().saveToFile(path, kFileVersion, kFileRevision);
}

// frameCount counts 32-bit frames while sampleCount is only hashed as a number; the host passes
// sampleCount / 2 as frameCount.
void goldenRenderHash(const uint32_t* frames, int32_t frameCount, uint32_t flags,
                      int32_t sampleCount, int32_t key, int32_t tempo, int32_t sequenceBars,
                      char hex[65]) {
  kv::test::Sha256 sha;
  for (int32_t i = 0; i < frameCount; ++i) {
    sha.updateLe32(frames[i]);
  }
  sha.updateLe32(flags);
  // The cast keeps the bit pattern of negative values: -1 is hashed as the bytes ff ff ff ff.
  sha.updateLe32(static_cast<uint32_t>(sampleCount));
  sha.updateLe32(static_cast<uint32_t>(key));
  sha.updateLe32(static_cast<uint32_t>(tempo));
  sha.updateLe32(static_cast<uint32_t>(sequenceBars));
  // The 65 bytes are the 64 digits and the NUL; the temporary from hex() lives until this
  // statement ends.
  std::memcpy(hex, sha.hex().c_str(), 65);
}

}  // extern "C"
