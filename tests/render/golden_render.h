// Renders a golden case through the C API and hashes the result.
#pragma once

#include <cstdio>
#include <string>

#include "golden_presets.h"
#include "kv2wav.h"
#include "sha256.h"

namespace kv::golden {

// The SHA-256 of the case's render (see golden_presets.h); the preset file
// is written to presetPath and removed again. Empty when any step fails.
inline std::string renderCaseHash(const GoldenCase& c, const std::string& presetPath) {
  const Preset preset = c.build();
  if (preset.saveToFile(presetPath.c_str(), 2, 15) != 1) {
    return "";
  }
  PresetHandle* handle = createPreset();
  std::string hash;
  RenderRequest request{};
  request.key = c.key;
  request.tempo = c.tempo;
  request.sequenceBars = c.sequenceBars;
  if (handle != nullptr && loadPreset(handle, presetPath.c_str()) == 1 &&
      genPreset(handle, &request) == 1) {
    test::Sha256 sha;
    for (int32_t i = 0; i < request.sampleCount / 2; ++i) {
      sha.updateLe32(request.samples[i]);
    }
    sha.updateLe32(request.flags);
    sha.updateLe32(static_cast<uint32_t>(request.sampleCount));
    sha.updateLe32(static_cast<uint32_t>(request.key));
    sha.updateLe32(static_cast<uint32_t>(request.tempo));
    sha.updateLe32(static_cast<uint32_t>(request.sequenceBars));
    hash = sha.hex();
  }
  deletePreset(handle);
  std::remove(presetPath.c_str());
  return hash;
}

}  // namespace kv::golden
