// The preset library as the editor's browser lists it: presets/CATEGORY/NAME.syn
// in the plugin's resources, by category and name as `kv2wav presets` lists
// them. Only names the fronts accept as library names are listed, so a
// stray file cannot lead the browser outside the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv2wav::editor {

struct LibraryPreset {
  std::string category;
  std::string name;  // "bass/acid_squelch"
  std::string path;
};

// Empty when the folder is missing or holds no presets.
std::vector<LibraryPreset> scanLibrary(const std::string& folder);

// The categories of a listing, in its order.
std::vector<std::string> categoriesOf(const std::vector<LibraryPreset>& presets);

// Writes the preset of a plugin state, its .syn file image without the
// plugin's own settings, to path: first beside it (path + ".part"), then
// renamed over it, so that a write that fails leaves the file as it was.
// false with the reason.
bool savePresetFile(const std::string& path, const std::vector<uint8_t>& state,
                    std::string* reason);

}  // namespace kv2wav::editor
