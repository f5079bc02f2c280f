/*
 * Feeds bytes to SHA-256 and spells the 32-byte digest as 64 lower-case hex characters, the high
 * half of each byte first.
 */
#include "digest.h"

namespace kv::tool {

std::string Sha256::hex() {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context_, sizeof digest, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : digest) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string sha256Hex(const void* data, size_t size) {
  Sha256 h;
  h.add(data, size);
  return h.hex();
}

}  // namespace kv::tool
