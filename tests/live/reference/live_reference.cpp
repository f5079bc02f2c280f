// The native renders the browser editor's live play is compared with:
//   live_reference live PRESET KEY TEMPO BARS FRAMES EVENTS OUT
//     the live render on a fresh renderer, FRAMES frames in blocks of 128,
//     with the events of the EVENTS file (lines "frame type data1 data2",
//     frames since the start)
//   live_reference passes PRESET KEY TEMPO OUT
//     the offline render before normalising and fading, cut to its passes
//     (to the start of the effects' 200-frame block that holds their end:
//     the effects take the voice's level at the end of each block, which
//     past the passes comes from the render's tail)
// OUT receives interleaved 16-bit little-endian frames. Exit status 1 when
// the preset does not load or a render is refused.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/render_driver.h"
#include "engine/synth_engine.h"
#include "kv2wav.h"
#include "preset/preset.h"
#include "presetio/preset_image.h"

namespace {

bool writeFrames(const std::string& path, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (const int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int live(const std::vector<uint8_t>& preset, const RenderRequest& request, int64_t frames,
         const std::string& eventsPath, const std::string& out) {
  std::vector<KvLiveEvent> events;
  std::ifstream in(eventsPath);
  KvLiveEvent e;
  while (in >> e.frame >> e.type >> e.data1 >> e.data2) {
    events.push_back(e);
  }
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  if (kvLoadPresetFromMemory(handle, preset.data(), preset.size()) != 1 ||
      kvLiveStart(renderer, handle, &request) != 1) {
    return 1;
  }
  std::vector<int16_t> samples(static_cast<size_t>(2 * frames));
  size_t next = 0;
  std::vector<KvLiveEvent> block;
  for (int64_t at = 0; at < frames; at += 128) {
    const int64_t n = std::min<int64_t>(128, frames - at);
    block.clear();
    while (next < events.size() && events[next].frame < at + n) {
      KvLiveEvent b = events[next++];
      b.frame = static_cast<int32_t>(b.frame - at);
      block.push_back(b);
    }
    if (kvLiveRender(renderer, block.data(), static_cast<int32_t>(block.size()),
                     samples.data() + 2 * at, static_cast<int32_t>(n)) != 1) {
      return 1;
    }
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  return writeFrames(out, samples) ? 0 : 1;
}

int passes(std::vector<uint8_t> preset, RenderRequest request, const std::string& out) {
  kv::Preset stored;
  if (stored.loadFromBytes(preset.data(), preset.size()) != kv::kLoadOk) {
    return 1;
  }
  kv::presetio::PresetImage image = kv::presetio::decodeImage(preset);
  image.record.renderOptions = static_cast<uint16_t>(image.record.renderOptions &
                                                     ~(kv::kRenderNormalise | kv::kRenderFades));
  preset = kv::presetio::encodeImage(image);
  kv::Preset applied = stored;
  kv::applyRequest(applied, stored, request);
  const double perTick = kv::samplesPerTickAt(applied.tempo);
  int64_t passFrames = static_cast<int64_t>(applied.repeatCount == 0 ? 1 : applied.repeatCount) *
                       kv::passLengthFor(applied, perTick);
  passFrames -= passFrames % kv::kPullFrames;
  PresetHandle* handle = createPreset();
  KvRenderer* renderer = kvCreateRenderer();
  if (kvLoadPresetFromMemory(handle, preset.data(), preset.size()) != 1 ||
      kvGenPreset(renderer, handle, &request) != 1 || request.sampleCount < 2 * passFrames) {
    return 1;
  }
  std::vector<int16_t> samples(static_cast<size_t>(2 * passFrames));
  for (int32_t i = 0; i < 2 * passFrames; ++i) {
    samples[static_cast<size_t>(i)] = kvSampleAt(&request, i);
  }
  kvDeleteRenderer(renderer);
  deletePreset(handle);
  return writeFrames(out, samples) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv, argv + argc);
  if (argc < 6) {
    std::fprintf(stderr, "usage: live_reference live|passes PRESET KEY TEMPO ...\n");
    return 2;
  }
  const std::vector<uint8_t> preset = kv::presetio::readFileBytes(a[2]);
  RenderRequest request{};
  request.key = std::atoi(argv[3]);
  request.tempo = std::atoi(argv[4]);
  request.sequenceBars = 1;
  if (a[1] == "live" && argc == 9) {
    request.sequenceBars = std::atoi(argv[5]);
    return live(preset, request, std::atoll(argv[6]), a[7], a[8]);
  }
  if (a[1] == "passes" && argc == 6) {
    return passes(preset, request, a[5]);
  }
  return 2;
}
