// Fixed work for instruction counts: renders one benchmark preset a given
// number of times through the C API and prints the frames rendered. The
// steady cost per frame is the difference of two counts over the difference
// of their frames, e.g. under valgrind --tool=callgrind with counts 1 and 11.
//   bench_render_count NAME COUNT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/preset_handle.h"
#include "golden_presets.h"
#include "kv2wav.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME COUNT\n", argv[0]);
    return 2;
  }
  const kv::golden::GoldenCase* found = nullptr;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      found = &c;
    }
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  if (found == nullptr || count < 1) {
    std::fprintf(stderr, "%s: unknown preset or count\n", argv[0]);
    return 2;
  }
  PresetHandle* handle = createPreset();
  handle->preset = new kv::Preset(found->build());
  handle->loadResult = 1;
  long long frames = 0;
  for (long i = 0; i < count; ++i) {
    RenderRequest request{};
    request.key = found->key;
    request.tempo = found->tempo;
    request.sequenceBars = found->sequenceBars;
    if (genPreset(handle, &request) != 1) {
      std::fprintf(stderr, "%s: render failed\n", argv[0]);
      return 1;
    }
    frames += request.sampleCount / 2;
  }
  deletePreset(handle);
  std::printf("%lld\n", frames);
  return 0;
}
