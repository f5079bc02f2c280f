// Fixed work for instruction counts of the live render: one golden case
// played live (pattern mode with its sequence, else note mode with one note
// of its key) for FRAMES frames in blocks of BLOCK, and the frames printed.
// bench/live_callgrind.sh turns two counts into instructions per frame.
//   bench_live_count NAME BLOCK FRAMES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "golden_presets.h"
#include "kv2wav.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME BLOCK FRAMES\n", argv[0]);
    return 2;
  }
  const kv::golden::GoldenCase* found = nullptr;
  for (const kv::golden::GoldenCase& c : kv::golden::kGoldenCases) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      found = &c;
    }
  }
  const long block = std::strtol(argv[2], nullptr, 10);
  const long long total = std::strtoll(argv[3], nullptr, 10);
  if (found == nullptr || block < 1 || block > 1 << 20 || total < 0) {
    std::fprintf(stderr, "%s: unknown preset, block or frame count\n", argv[0]);
    return 2;
  }
  const kv::Preset preset = found->build();
  const std::vector<uint8_t> image = preset.fileImage(2, 15);
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  RenderRequest request{};
  request.key = found->key;
  request.tempo = found->tempo;
  request.sequenceBars = found->sequenceBars;
  if (kvLoadPresetFromMemory(handle, image.data(), image.size()) != 1 ||
      kvLiveStart(renderer, handle, &request) != 1) {
    std::fprintf(stderr, "%s: the live render did not start\n", argv[0]);
    return 1;
  }
  std::vector<int16_t> frames(static_cast<size_t>(2 * block));
  const KvLiveEvent note{0, KV_LIVE_NOTE_ON, preset.key, 64};
  long long done = 0;
  while (done < total) {
    const bool first = done == 0 && preset.sequenceOff != 0;
    if (kvLiveRender(renderer, first ? &note : nullptr, first ? 1 : 0, frames.data(),
                     static_cast<int32_t>(block)) != 1) {
      std::fprintf(stderr, "%s: render failed\n", argv[0]);
      return 1;
    }
    done += block;
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  std::printf("%lld\n", done);
  return 0;
}
