/*
 * Puts the program's global allocation operators on malloc and free, with one flag that makes the
 * nothrow forms return nullptr while the throwing forms ignore it.
 */
#include "alloc_failure.h"

#include <cstdlib>
#include <new>

namespace kv::test {

bool failNothrowNew = false;

}  // namespace kv::test

// The replaced allocation functions keep malloc and free paired.
void* operator new(std::size_t size) {
  // malloc(0) may return nullptr, which would read as a failure, so an empty request asks for one
  // byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (kv::test::failNothrowNew) {
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  // Goes through the scalar form, so the flag covers arrays too.
  return operator new(size, tag);
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
