/* A host in C, built against the installed tree with pkg-config. */
#include <kv2wav.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char missing[4096];
  char legacy[4096];
  PresetHandle* handle;
  RenderRequest request;
  FILE* file;
  if (argc < 2) {
    return 10;
  }
  snprintf(missing, sizeof missing, "%s/missing.syn", argv[1]);
  snprintf(legacy, sizeof legacy, "%s/legacy.syn", argv[1]);

  handle = createPreset();
  if (handle == NULL) {
    return 1;
  }
  if (loadPreset(handle, missing) != 0 || getLastLoadError((uintptr_t)handle) != 1) {
    return 2;
  }
  memset(&request, 0, sizeof request);
  if (genPreset(handle, &request) != 0 || testPreset(handle) != 0) {
    return 3;
  }

  /* A file of the older version goes to kv2wav16, found beside kv2wav. */
  file = fopen(legacy, "wb");
  if (file == NULL) {
    return 4;
  }
  fwrite("SYNTH\1\0\0\0", 1, 9, file);
  fclose(file);
  if (loadPreset(handle, legacy) != 1) {
    return 5;
  }
  request.key = -1;
  if (genPreset(handle, &request) != 1 || request.key != 12 || request.sampleCount != 88200 ||
      (request.flags & KV2WAV_FLAG_LEGACY) == 0) {
    return 6;
  }
#if !defined(_WIN32)
  {
    /* The native additions: the older version from memory, and its plan. */
    static const char image[] = "SYNTH\1\0\0\0";
    int64_t frames = -1;
    int32_t reason = -1;
    if (kvLoadPresetFromMemory(handle, image, sizeof image - 1) != 1 ||
        kvPlanPreset(handle, &request, &frames, &reason) != 0 || reason != KV_PLAN_LEGACY ||
        strcmp(kvPlanReasonText(reason),
               "an older file version: the legacy library decides its length") != 0 ||
        strcmp(kvLoadErrorText(KV2WAV_LOAD_TRUNCATED), "ends early") != 0) {
      return 7;
    }
  }
  {
    /* A renderer of the host's: no renderer renders nothing; a legacy
       handle renders as through genPreset. */
    KvRenderer* renderer = kvCreateRenderer();
    if (renderer == NULL || kvGenPreset(NULL, handle, &request) != 0 || request.samples != NULL) {
      return 8;
    }
    request.key = -1;
    if (kvGenPreset(renderer, handle, &request) != 1 || request.sampleCount != 88200 ||
        (request.flags & KV2WAV_FLAG_LEGACY) == 0) {
      return 9;
    }
    kvDeleteRenderer(renderer);
    kvDeleteRenderer(NULL);
  }
#endif
  deletePreset(handle);
  puts("C host ok");
  return 0;
}
