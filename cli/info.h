// `kv2wav info`: what a preset plays, as the library sees it after loading
// (revision migrations applied).
#pragma once

#include <string>

#include "presetio/presetio.h"

namespace kv::tool {

// The values as loaded, under "preset" in the JSON form (at the current
// revision, so that `preset build` of it loads to the same values), and
// beside them what they do. Throws InputError when the file is not a preset
// the library loads.
presetio::Json summarize(const std::string& path);

// The summary as text for people.
std::string describeSummary(const presetio::Json& summary);

}  // namespace kv::tool
