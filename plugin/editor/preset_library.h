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

// Where the window saves when the desktop has no save dialog (DPF's own X11
// dialog only opens files): $XDG_DATA_HOME/kv2wav/presets, or
// ~/.local/share/kv2wav/presets; empty when neither variable is set.
std::string userPresetFolder();

// A new file in folder (made if missing) for a preset of this title: the
// words before any colon in lower case joined by _ ("preset" for none), the
// first of NAME.syn, NAME-2.syn, ... that does not exist, so that no file is
// replaced; empty when the folder cannot be made.
std::string newPresetPath(const std::string& folder, const std::string& title);

}  // namespace kv2wav::editor
