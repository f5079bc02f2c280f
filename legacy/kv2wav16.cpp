/*
 * Keeps a small handle behind each integer the C calls pass around: a load checks only the file's
 * header, a render hands out one zero-filled buffer, and the dump writes that buffer. A load must
 * succeed before a render, and a render before a dump. No call takes a lock.
 */
#include "kv2wav16.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/dump_file.h"

namespace {

struct LegacyPreset {
  int32_t loaded = 0;
  uint32_t loadError = 0;
  uint32_t* buffer = nullptr;  // KV2WAV16_FRAMES silent frames, made once
};

LegacyPreset* fromHandle(uintptr_t handle) {
  return reinterpret_cast<LegacyPreset*>(handle);
}

// Returns the load code, 0 for success. The version is read low byte first as a signed number:
// bytes 01 00 give 1 and pass, 02 00 give 2 and return code 2.
uint32_t readHeader(const char* path) {
  std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    return 1;
  }
  unsigned char header[7];
  const size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  // Testing the length first keeps memcmp off bytes that fread never filled. A file of exactly
  // "SYNTH" passes here and gets code 3 below.
  if (got < 5 || std::memcmp(header, "SYNTH", 5) != 0) {
    return 2;
  }
  if (got < 7) {
    return 3;
  }
  const auto version = static_cast<int16_t>(header[5] | (header[6] << 8));
  return version < 2 ? 0 : 2;
}

}  // namespace

extern "C" {

uintptr_t KV2WAV_CALL createPreset16(void) {
  return reinterpret_cast<uintptr_t>(new (std::nothrow) LegacyPreset);
}

int32_t KV2WAV_CALL loadPreset16(uintptr_t handle, const char* path) {
  LegacyPreset* p = fromHandle(handle);
  if (p == nullptr) {
    return 0;
  }
  p->loadError = readHeader(path);
  p->loaded = p->loadError == 0 ? 1 : 0;
  return p->loaded;
}

int32_t KV2WAV_CALL genPreset16(uintptr_t handle, const uint32_t** samples, int32_t* sampleCount,
                                int32_t) {
  LegacyPreset* p = fromHandle(handle);
  if (p == nullptr || p->loaded == 0) {
    return 0;
  }
  // The buffer survives later loads, so repeated renders on a handle return the same address.
  if (p->buffer == nullptr) {
    p->buffer = new (std::nothrow) uint32_t[KV2WAV16_FRAMES]();
    if (p->buffer == nullptr) {
      return 0;
    }
  }
  if (samples != nullptr) {
    *samples = p->buffer;
  }
  if (sampleCount != nullptr) {
    *sampleCount = 2 * KV2WAV16_FRAMES;
  }
  return 1;
}

int32_t KV2WAV_CALL testPreset16(uintptr_t handle) {
  LegacyPreset* p = fromHandle(handle);
  if (p == nullptr || p->buffer == nullptr) {
    return 0;
  }
  return kv::writeDumpFile(p->buffer, sizeof(uint32_t) * KV2WAV16_FRAMES);
}

uint32_t KV2WAV_CALL getLastLoadError16(uintptr_t handle) {
  LegacyPreset* p = fromHandle(handle);
  return p != nullptr ? p->loadError : 0;
}

void KV2WAV_CALL deletePreset16(uintptr_t handle) {
  LegacyPreset* p = fromHandle(handle);
  if (p != nullptr) {
    delete[] p->buffer;
    delete p;
  }
}

}  // extern "C"
