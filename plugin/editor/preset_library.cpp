#include "preset_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "presetio/library_entry.h"

namespace kv2wav::editor {

std::vector<LibraryPreset> scanLibrary(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<LibraryPreset> found;
  std::error_code error;
  for (const fs::directory_entry& category : fs::directory_iterator(folder, error)) {
    if (!category.is_directory(error)) {
      continue;
    }
    for (const fs::directory_entry& file : fs::directory_iterator(category.path(), error)) {
      if (file.path().extension() != ".syn" || !file.is_regular_file(error)) {
        continue;
      }
      const std::string name = kv::presetio::libraryName(category.path().filename().string() + "/" +
                                                         file.path().stem().string());
      if (!name.empty()) {
        found.push_back({category.path().filename().string(), name, file.path().string()});
      }
    }
  }
  std::sort(found.begin(), found.end(),
            [](const LibraryPreset& a, const LibraryPreset& b) { return a.name < b.name; });
  return found;
}

std::vector<std::string> categoriesOf(const std::vector<LibraryPreset>& presets) {
  std::vector<std::string> categories;
  for (const LibraryPreset& p : presets) {
    if (categories.empty() || categories.back() != p.category) {
      categories.push_back(p.category);
    }
  }
  return categories;
}

}  // namespace kv2wav::editor
