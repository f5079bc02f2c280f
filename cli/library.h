// The preset library the build makes from presets/: found beside the tool
// (presets/ in the build folder, share/kv2wav/presets when installed) or in
// $KV2WAV_PRESETS, listed by `kv2wav presets` and named as @category/name
// wherever a preset file is read.
#pragma once

#include <string>
#include <vector>

#include "presetio/presetio.h"

namespace kv::tool {

struct LibraryPreset {
  std::string name;  // "bass/acid_squelch"
  std::string category;
  std::string path;
  presetio::LibraryEntry entry;
};

// The library's folder; empty when there is none.
std::string libraryFolder();

// Every preset of the library, by category and name.
std::vector<LibraryPreset> libraryPresets(const std::string& folder);

// The file a preset argument names: @category/name in the library, any other
// argument as it is. InputError for a library name that names no preset.
std::string resolvePreset(const std::string& preset);

// What `kv2wav presets [CATEGORY] [--json]` prints. InputError when there is
// no library or no such category.
std::string presetListing(const std::string& category, bool json);

}  // namespace kv::tool
