/*
 * Chains the JSON steps into text out and text in, and puts a load code into words.
 */
#include "presetio/presetio.h"

#include "kv2wav.h"

namespace kv::presetio {

std::string toJson(const PresetImage& image) {
  return formatJson(imageToJson(image));
}

PresetImage fromJson(const std::string& text) {
  return jsonToImage(parseJson(text));
}

std::string loadFailure(uint32_t code) {
  switch (code) {
    case KV2WAV_LOAD_CANNOT_OPEN:
      return "cannot be opened";
    case KV2WAV_LOAD_NOT_A_PRESET:
      return "is not a preset file, or of a newer file version";
    case KV2WAV_LOAD_TRUNCATED:
      return "ends early";
    // Any code without a case of its own ends here, so a new load code needs one above.
    default:
      return "is too short to be a preset file";
  }
}

}  // namespace kv::presetio
