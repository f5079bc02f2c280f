// SHA-256 as lower-case hex, for provenance records and `--hash`.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::tool {

class Sha256 {
 public:
  Sha256() { sha256_init(&context_); }
  void add(const void* data, size_t size) {
    sha256_update(&context_, size, static_cast<const uint8_t*>(data));
  }
  std::string hex();  // the digest of everything added; starts afresh

 private:
  sha256_ctx context_;
};

std::string sha256Hex(const void* data, size_t size);

}  // namespace kv::tool
