// Renders a golden case through the C API and hashes the result.
#pragma once

#include <cstdio>
#include <string>

#include "golden_presets.h"
#include "kv2wav.h"
#include "sha256.h"

namespace kv::golden {

struct FileRender {
  std::string hash;     // the golden hash (see golden_presets.h)
  std::string pcmHash;  // SHA-256 of the frame buffer alone
  int32_t frames = 0;
};

// One render of a preset file through the C API, by genPreset or on the
// renderer given; empty hashes when any step fails, the render's plan
// (kvPlanPreset) included.
inline FileRender renderFileHashes(const std::string& path, int32_t key, int32_t tempo,
                                   int32_t sequenceBars, KvRenderer* renderer = nullptr) {
  PresetHandle* handle = createPreset();
  FileRender render;
  RenderRequest request{};
  request.key = key;
  request.tempo = tempo;
  request.sequenceBars = sequenceBars;
  int64_t planned = -1;
  int32_t reason = -1;
  if (handle != nullptr && loadPreset(handle, path.c_str()) == 1 &&
      kvPlanPreset(handle, &request, &planned, &reason) == 1 &&
      (renderer != nullptr ? kvGenPreset(renderer, handle, &request)
                           : genPreset(handle, &request)) == 1 &&
      planned == request.sampleCount / 2) {
    test::Sha256 sha;
    test::Sha256 pcm;
    for (int32_t i = 0; i < request.sampleCount / 2; ++i) {
      sha.updateLe32(request.samples[i]);
      pcm.updateLe32(request.samples[i]);
    }
    sha.updateLe32(request.flags);
    sha.updateLe32(static_cast<uint32_t>(request.sampleCount));
    sha.updateLe32(static_cast<uint32_t>(request.key));
    sha.updateLe32(static_cast<uint32_t>(request.tempo));
    sha.updateLe32(static_cast<uint32_t>(request.sequenceBars));
    render.hash = sha.hex();
    render.pcmHash = pcm.hex();
    render.frames = request.sampleCount / 2;
  }
  deletePreset(handle);
  return render;
}

// The case's preset is written to presetPath and removed again.
inline FileRender renderCase(const GoldenCase& c, const std::string& presetPath,
                             KvRenderer* renderer = nullptr) {
  if (c.build().saveToFile(presetPath.c_str(), 2, 15) != 1) {
    return {};
  }
  FileRender render = renderFileHashes(presetPath, c.key, c.tempo, c.sequenceBars, renderer);
  std::remove(presetPath.c_str());
  return render;
}

// The SHA-256 of the case's render (see golden_presets.h); empty when any
// step fails.
inline std::string renderCaseHash(const GoldenCase& c, const std::string& presetPath) {
  return renderCase(c, presetPath).hash;
}

}  // namespace kv::golden
