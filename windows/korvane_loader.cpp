// The constructor that kv2wav.dll exports for CKorvaneLoader. Callers built
// with the Windows system compiler take the object's address back in EAX
// from a constructor; GCC's constructors return nothing. On Windows this
// thiscall member, which returns its object, therefore carries the symbol
// of the complete-object constructor (exports.cpp leaves the symbol to it).
// The class has no data, so there is nothing to set up.
#include "kv2wav.h"

namespace kv {

struct KorvaneLoaderConstructor {
  __attribute__((thiscall)) CKorvaneLoader* construct() __asm__("__ZN14CKorvaneLoaderC1Ev");
};

CKorvaneLoader* KorvaneLoaderConstructor::construct() {
  return reinterpret_cast<CKorvaneLoader*>(this);
}

}  // namespace kv
