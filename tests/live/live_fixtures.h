// Presets and renders of the live render's tests: the golden presets and the
// benchmark's random ones, rendered offline and live through the C API.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "golden_presets.h"
#include "kv2wav.h"
#include "preset/preset.h"
#include "presetio/preset_image.h"
#include "presetio/preset_json.h"
#include "random_presets.h"

namespace kv::live {

using Frames = std::vector<int16_t>;  // interleaved stereo

struct LiveCase {
  std::string name;
  Preset preset;  // as loaded
  int32_t key;
  int32_t tempo;
  int32_t sequenceBars;
};

inline Preset loaded(const std::vector<uint8_t>& image) {
  Preset p;
  p.loadFromBytes(image.data(), image.size());
  return p;
}

// The golden cases and random presets of every profile.
inline const std::vector<LiveCase>& cases() {
  static const std::vector<LiveCase> all = [] {
    std::vector<LiveCase> out;
    for (const golden::GoldenCase& c : golden::kGoldenCases) {
      out.push_back({c.name, loaded(c.build().fileImage(2, 15)), c.key, c.tempo, c.sequenceBars});
    }
    for (const char* profile : {"mixed", "plain", "full"}) {
      const bench::RandomPresets presets(bench::RandomPresets::defaultRanges(), profile);
      for (uint64_t i = 0; i < 24; ++i) {
        const presetio::PresetImage image = presetio::jsonToImage(presets.draw(11, i));
        out.push_back({std::string(profile) + "_" + std::to_string(i),
                       loaded(presetio::encodeImage(image)), -1, -1, 1});
      }
    }
    return out;
  }();
  return all;
}

class Handle {
 public:
  explicit Handle(const Preset& p) : handle_(createPreset()) {
    const std::vector<uint8_t> image = p.fileImage(2, 15);
    kvLoadPresetFromMemory(handle_, image.data(), image.size());
  }
  ~Handle() { deletePreset(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  PresetHandle* get() const { return handle_; }

 private:
  PresetHandle* handle_;
};

// The offline render on a fresh renderer, before normalising and fading.
inline Frames offline(Preset p, RenderRequest request) {
  p.renderOptions = static_cast<uint16_t>(p.renderOptions & ~(kRenderNormalise | kRenderFades));
  const Handle handle(p);
  KvRenderer* renderer = kvCreateRenderer();
  Frames out;
  if (kvGenPreset(renderer, handle.get(), &request) == 1) {
    out.resize(static_cast<size_t>(request.sampleCount));
    for (int32_t i = 0; i < request.sampleCount; ++i) {
      out[static_cast<size_t>(i)] = kvSampleAt(&request, i);
    }
  }
  kvDeleteRenderer(renderer);
  return out;
}

// frames of a live render on a fresh renderer in blocks of block frames (-1,
// -2: seeded random sizes), the events given in frames since the start.
inline Frames render(const Preset& p, const RenderRequest& request,
                     const std::vector<KvLiveEvent>& events, int64_t frames, int32_t block) {
  const Handle handle(p);
  KvRenderer* renderer = kvCreateRenderer();
  Frames out(static_cast<size_t>(2 * frames));
  if (kvLiveStart(renderer, handle.get(), &request) != 1) {
    kvDeleteRenderer(renderer);
    return {};
  }
  std::mt19937 sizes(static_cast<uint32_t>(-block));
  size_t next = 0;
  std::vector<KvLiveEvent> inBlock;
  for (int64_t at = 0; at < frames;) {
    int64_t n = block > 0 ? block : 1 + static_cast<int64_t>(static_cast<uint32_t>(sizes()) % 700u);
    n = n < frames - at ? n : frames - at;
    inBlock.clear();
    while (next < events.size() && events[next].frame < at + n) {
      KvLiveEvent e = events[next++];
      e.frame = static_cast<int32_t>(e.frame - at);
      inBlock.push_back(e);
    }
    if (kvLiveRender(renderer, inBlock.data(), static_cast<int32_t>(inBlock.size()),
                     out.data() + 2 * at, static_cast<int32_t>(n)) != 1) {
      out.clear();
      break;
    }
    at += n;
  }
  kvDeleteRenderer(renderer);
  return out;
}

}  // namespace kv::live
