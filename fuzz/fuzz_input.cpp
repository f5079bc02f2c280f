/*
 * Converts between fuzz input bytes and a request, and keeps one in-memory file that is refilled
 * for each input under an unchanged path.
 */
#include "fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/intmath.h"

namespace kv::fuzz {

MemoryFile::MemoryFile() : fd_(memfd_create("kv2wav-fuzz", 0)) {
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

bool MemoryFile::write(const uint8_t* data, size_t size) {
  // Emptied first, or a shorter input would keep the tail of a longer one.
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) {
    return false;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

FuzzRequest decodeRequest(const uint8_t* data, size_t size) {
  FuzzRequest r;
  // Input too short for a request keeps the defaults.
  if (size >= kRequestBytes) {
    r.key = static_cast<int8_t>(data[0]);
    // Low byte first: 0xD0, 0x07 gives 2000.
    r.tempo = wrap16(data[1] | (data[2] << 8));
    r.options = data[3];
  }
  return r;
}

std::string encodeRequest(const FuzzRequest& r) {
  const uint16_t tempo = wrapU16(r.tempo);
  return {static_cast<char>(static_cast<uint8_t>(r.key)), static_cast<char>(tempo & 0xff),
          static_cast<char>(tempo >> 8), static_cast<char>(r.options)};
}

}  // namespace kv::fuzz
