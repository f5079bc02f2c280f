// The native library's version; the DLL's export table has no place for it.
#include "kv2wav.h"

#if !defined(_WIN32)
extern "C" const char* kvVersion(void) {
  return KV2WAV_VERSION_STRING;
}
#endif
