// Preset files for the robustness tests, written with the project's own
// writer into a temporary folder that lives as long as the object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "golden_presets.h"
#include "kv2wav.h"
#include "preset/preset.h"

namespace kv::robust {

// A single note of 20 ticks under the default envelope shape: a pass of 896
// frames at tempo 120 (882 samples brought up to a multiple of 16).
inline Preset tinyNote() {
  Preset p = golden::plainNote();
  p.envelopes[0].times[1] = 20;
  return p;
}
constexpr int32_t kTinyFrames = 896;

inline std::vector<uint8_t> imageOf(const Preset& p, int16_t revision = 15) {
  return p.fileImage(2, revision);
}

class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("kv2wav_robust_" + std::to_string(getpid()) + "_" + std::to_string(counter()++))) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes the bytes to a new file in the folder and returns its path.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = (path_ / name).string();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f != nullptr) {
      if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
      }
      std::fclose(f);
    }
    return file;
  }
  std::string missing() const { return (path_ / "no such file").string(); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

inline RenderRequest request(int32_t key = -1, int32_t tempo = -1, int32_t sequenceBars = 1) {
  RenderRequest r{};
  r.key = key;
  r.tempo = tempo;
  r.sequenceBars = sequenceBars;
  return r;
}

inline uint32_t lastError(PresetHandle* h) {
  return getLastLoadError(reinterpret_cast<uintptr_t>(h));
}

// FNV-1a over a frame buffer.
inline uint64_t hashFrames(const uint32_t* frames, int64_t count) {
  uint64_t h = 1469598103934665603u;
  for (int64_t i = 0; i < count; ++i) {
    h = (h ^ frames[i]) * 1099511628211u;
  }
  return h;
}

// Reads every frame in a way the optimiser keeps, so that a buffer shorter
// than reported shows up under ASan.
inline volatile uint64_t frameSink = 0;
inline void touchFrames(const uint32_t* frames, int64_t count) {
  frameSink = hashFrames(frames, count);
}

}  // namespace kv::robust
