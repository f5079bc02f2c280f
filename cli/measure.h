// `kv2wav measure`: renders presets without writing audio and prints what
// measurement.h measures, one preset after another.
#pragma once

#include <string>
#include <vector>

#include "render_extras.h"

namespace kv::tool {

// The request's output options do not apply.
struct MeasureSettings : RequestSettings {
  std::vector<std::string> presets;
  bool json = false;  // one JSON object per line
};

// Exit status: 0 when every preset was measured, 1 otherwise.
int measure(const MeasureSettings& settings);

}  // namespace kv::tool
