/*
 * kv2wav16: stand-in for the legacy engine that rendered preset files of the
 * older file version (below 2). That engine is not part of this product; this
 * library only honours the calls kv2wav makes and renders one second of
 * silence. Same threading rule as kv2wav: the host serialises all calls.
 */
#ifndef KV2WAV16_H
#define KV2WAV16_H

#include <stdint.h>

#include "kv2wav.h"

#if defined(_WIN32)
#if defined(KV2WAV16_BUILDING)
/* The module definition file names the exports. */
#define KV2WAV16_API
#else
#define KV2WAV16_API __declspec(dllimport)
#endif
#else
#define KV2WAV16_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Frames of every legacy render: one second of silence. */
#define KV2WAV16_FRAMES 44100

/* A new handle, or 0 when memory is exhausted. */
KV2WAV16_API uintptr_t KV2WAV_CALL createPreset16(void);

/*
 * Accepts a file that starts with "SYNTH" and a 16-bit version below 2.
 * 1 success; 0 failure with the code 1 (cannot open), 2 (not such a file) or
 * 3 (the version is missing).
 */
KV2WAV16_API int32_t KV2WAV_CALL loadPreset16(uintptr_t handle, const char* path);

/*
 * Renders the loaded preset at the key and stores the buffer's address and
 * its count of 16-bit samples (2 x KV2WAV16_FRAMES) through the two
 * addresses. The buffer stays this library's until deletePreset16. 1 success,
 * 0 when nothing is loaded or memory is exhausted.
 */
KV2WAV16_API int32_t KV2WAV_CALL genPreset16(uintptr_t handle, const uint32_t** samples,
                                             int32_t* sampleCount, int32_t key);

/* Writes the last render to the same dump file as testPreset; 1 written. */
KV2WAV16_API int32_t KV2WAV_CALL testPreset16(uintptr_t handle);

/* The code of the handle's last load. */
KV2WAV16_API uint32_t KV2WAV_CALL getLastLoadError16(uintptr_t handle);

/* Releases the handle and its render buffer; 0 is ignored. */
KV2WAV16_API void KV2WAV_CALL deletePreset16(uintptr_t handle);

#ifdef __cplusplus
}
#endif

#endif /* KV2WAV16_H */
