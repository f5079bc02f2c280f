// One whole process's work for timing and instruction counts: loads a preset
// file through the C API, renders it COUNT times (default 1) and prints the
// frames rendered in all. With THREADS it renders on a renderer of its own
// set to that many threads (kvSetRendererThreads), else through genPreset.
//   bench_render_file PRESET [COUNT [THREADS]]
#include <cstdio>
#include <cstdlib>

#include "kv2wav.h"

int main(int argc, char** argv) {
  const long count = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 1;
  const long threads = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  if (argc < 2 || argc > 4 || count < 1 || (argc == 4 && threads < 1)) {
    std::fprintf(stderr, "usage: %s PRESET [COUNT [THREADS]]\n", argv[0]);
    return 2;
  }
  PresetHandle* handle = createPreset();
  if (handle == nullptr || loadPreset(handle, argv[1]) != 1) {
    std::fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[1]);
    return 1;
  }
  KvRenderer* renderer = nullptr;
  if (threads != 0) {
    renderer = kvCreateRenderer();
    if (renderer == nullptr || kvSetRendererThreads(renderer, static_cast<int32_t>(threads)) != 1) {
      std::fprintf(stderr, "%s: cannot make a renderer of %ld threads\n", argv[0], threads);
      return 1;
    }
  }
  long long frames = 0;
  for (long i = 0; i < count; ++i) {
    RenderRequest request{};
    request.key = -1;
    request.tempo = -1;
    request.sequenceBars = 1;
    if ((renderer != nullptr ? kvGenPreset(renderer, handle, &request)
                             : genPreset(handle, &request)) != 1) {
      std::fprintf(stderr, "%s: render failed\n", argv[0]);
      return 1;
    }
    frames += request.sampleCount / 2;
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  std::printf("%lld\n", frames);
  return 0;
}
