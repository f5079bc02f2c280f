/*
 * Packs a preset and the plugin's settings into one blob and takes them apart again. The settings
 * follow the preset, so decodeState works backwards from the end and hands whatever lies before
 * them to the preset.
 */
#include "plugin_state.h"

#include <cstring>

namespace kv2wav::plugin {

namespace {

constexpr char kMagic[8] = {'k', 'v', '2', 'w', 'a', 'v', 'S', '1'};
constexpr uint32_t kTrailerVersion = 1;
// version, mode, accent velocity
constexpr size_t kSettingsSize = 12;
// 12 bytes of settings, 4 for their size and 8 of magic: 24.
constexpr size_t kTrailerSize = kSettingsSize + 4 + sizeof kMagic;

// Low byte first on any machine, to match wordAt: 0x01020304 is written as 04 03 02 01.
void putWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<uint8_t>(word >> shift));
  }
}

uint32_t wordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> encodeState(const State& state) {
  std::vector<uint8_t> out = state.preset;
  putWord(out, kTrailerVersion);
  putWord(out, static_cast<uint32_t>(state.settings.mode));
  putWord(out, static_cast<uint32_t>(state.settings.accentVelocity));
  putWord(out, kSettingsSize);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  return out;
}

State decodeState(const uint8_t* bytes, size_t size) {
  State state;
  if (bytes == nullptr) {
    return state;
  }
  const uint8_t* end = bytes + size;
  // The size is tested first, because the later tests read up to 24 bytes back from the end.
  if (size < kTrailerSize || std::memcmp(end - sizeof kMagic, kMagic, sizeof kMagic) != 0 ||
      wordAt(end - sizeof kMagic - 4) != kSettingsSize ||
      wordAt(end - kTrailerSize) != kTrailerVersion) {
    state.preset.assign(bytes, end);
    return state;
  }
  const uint8_t* settings = end - kTrailerSize;
  const auto mode = static_cast<int32_t>(wordAt(settings + 4));
  const auto velocity = static_cast<int32_t>(wordAt(settings + 8));
  // An out-of-range word leaves the default in place and does not reject the blob.
  if (mode >= 0 && mode <= 2) {
    state.settings.mode = static_cast<Mode>(mode);
  }
  if (velocity >= 1 && velocity <= 127) {
    state.settings.accentVelocity = velocity;
  }
  // A 1000-byte blob with a trailer gives a 976-byte preset.
  state.preset.assign(bytes, settings);
  return state;
}

}  // namespace kv2wav::plugin
