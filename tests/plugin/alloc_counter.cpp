// The process's allocation functions, counting the calls made while a host
// is inside the plugin's process call. The executable's definitions are the
// ones the plugin binds to.
#include <cstddef>

#include "plugin_host.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

namespace {
void count() {
  if (kvtest::plugin::insideProcess.load(std::memory_order_relaxed)) {
    kvtest::plugin::allocationsInProcess.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  count();
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  count();
  *out = __libc_memalign(alignment, size);
  return *out == nullptr ? 12 : 0;
}
void free(void* p) {
  count();
  __libc_free(p);
}
}
