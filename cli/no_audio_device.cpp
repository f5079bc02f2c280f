// A tool built without ALSA: `play` finds no device.
#include "audio_device.h"

namespace kv::tool {

std::unique_ptr<AudioDevice> openAudioDevice(const std::string&, int32_t, std::string& why) {
  why = "this kv2wav was built without ALSA (libasound2-dev)";
  return nullptr;
}

}  // namespace kv::tool
