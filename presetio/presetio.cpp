/*
 * Chains the conversion and text steps, so callers exchange images and strings directly.
 */
#include "presetio/presetio.h"

namespace kv::presetio {

std::string toJson(const PresetImage& image) {
  return formatJson(imageToJson(image));
}

PresetImage fromJson(const std::string& text) {
  return jsonToImage(parseJson(text));
}

}  // namespace kv::presetio
