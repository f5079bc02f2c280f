// `kv2wav info`: what a preset plays, as the library sees it after loading
// (revision migrations applied).
#pragma once

#include <string>

#include "preset_io.h"

namespace kv::tool {

// Throws InputError when the file is not a preset the library loads.
Json summarize(const std::string& path);

// The summary as text for people.
std::string describeSummary(const Json& summary);

}  // namespace kv::tool
