/*
 * The golden render cases of tests/render (presets, requests and SHA-256s),
 * for the C test host: it writes each case's preset file, renders it through
 * kv2wav.dll and compares the hash.
 */
#ifndef KV2WAV_GOLDEN_CASES_H
#define KV2WAV_GOLDEN_CASES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int goldenCaseCount(void);
const char* goldenCaseName(int index);
/* The request inputs of the case. */
void goldenCaseRequest(int index, int32_t* key, int32_t* tempo, int32_t* sequenceBars);
/* The recorded hash, 64 lower-case hex digits. */
const char* goldenCaseHash(int index);
/* Writes the case's preset file; 1 when written. */
int goldenCaseWrite(int index, const char* path);

/*
 * The hash of a render: the frames as little-endian bytes, then the
 * request's flags, sampleCount, key, tempo and sequenceBars, each as a
 * little-endian 32-bit integer. hex gets 64 digits and a NUL.
 */
void goldenRenderHash(const uint32_t* frames, int32_t frameCount, uint32_t flags,
                      int32_t sampleCount, int32_t key, int32_t tempo, int32_t sequenceBars,
                      char hex[65]);

#ifdef __cplusplus
}
#endif

#endif /* KV2WAV_GOLDEN_CASES_H */
