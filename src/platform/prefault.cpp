/*
 * Asks Linux to populate a range's pages ahead of use, and reports false on systems without that
 * request.
 */
#include "platform/prefault.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kv {

bool prefaultForWriting(void* begin, size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kPage = 4096;
  // Rounds inwards to whole pages: begin 5000 with size 10000 covers 8192 up to 12288, one page.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + size) & ~(kPage - 1);
  if (end <= first) {
    return true;
  }
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
#else
  (void)begin;
  (void)size;
  return false;
#endif
}

}  // namespace kv
