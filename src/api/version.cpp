// The native library's version; the DLL's export table has no place for it.
#include "kv2wav.h"

#if defined(KV2WAV_NATIVE_API)
#define KV2WAV_TEXT(x) #x
#define KV2WAV_NUMBER(x) KV2WAV_TEXT(x)

extern "C" const char* kvVersion(void) {
  return KV2WAV_NUMBER(KV2WAV_VERSION_MAJOR) "." KV2WAV_NUMBER(
      KV2WAV_VERSION_MINOR) "." KV2WAV_NUMBER(KV2WAV_VERSION_PATCH);
}
#endif
