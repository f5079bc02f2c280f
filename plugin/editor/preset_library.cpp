/*
 * Lists the presets found in category folders and writes presets back to disk. A listing goes from
 * scanLibrary to categoriesOf, which relies on its sorted order. For saving, userPresetFolder and
 * newPresetPath only work out a path, and savePresetFile writes the file there. Failures come back
 * as empty results, or as false with a reason.
 */
#include "preset_library.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "plugin_state.h"
#include "presetio/presetio.h"

namespace kv2wav::editor {

std::vector<LibraryPreset> scanLibrary(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<LibraryPreset> found;
  std::error_code error;
  // With an error code passed, a folder that cannot be opened yields an end iterator, so the loop
  // runs zero times.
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
  // Directory order is unspecified; sorting makes the listing stable.
  std::sort(found.begin(), found.end(),
            [](const LibraryPreset& a, const LibraryPreset& b) { return a.name < b.name; });
  return found;
}

std::vector<std::string> categoriesOf(const std::vector<LibraryPreset>& presets) {
  std::vector<std::string> categories;
  for (const LibraryPreset& p : presets) {
    // Compares with the last category only, so equal ones must be adjacent: a, a, b gives a, b,
    // but a, b, a would list a twice.
    if (categories.empty() || categories.back() != p.category) {
      categories.push_back(p.category);
    }
  }
  return categories;
}

bool savePresetFile(const std::string& path, const std::vector<uint8_t>& state,
                    std::string* reason) {
  const std::vector<uint8_t> preset =
      kv2wav::plugin::decodeState(state.data(), state.size()).preset;
  try {
    // Called only for its exception: a preset that does not decode is refused before any file is
    // opened.
    kv::presetio::decodeImage(preset);
  } catch (const std::exception& e) {
    *reason = std::string("the preset ") + e.what();
    return false;
  }
  const std::string part = path + ".part";
  FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) {
    *reason = "cannot write " + part;
    return false;
  }
  const bool written = std::fwrite(preset.data(), 1, preset.size(), out) == preset.size();
  // fclose comes first so that the file is closed even after a short write. Its result matters
  // too, since buffered bytes may fail only when flushed here.
  if (std::fclose(out) != 0 || !written) {
    std::remove(part.c_str());
    *reason = "cannot write " + part;
    return false;
  }
  std::error_code error;
  // The part file lies in the same folder as path, so the rename need not cross file systems.
  std::filesystem::rename(part, path, error);
  if (error) {
    std::remove(part.c_str());
    *reason = "cannot replace " + path + ": " + error.message();
    return false;
  }
  return true;
}

std::string userPresetFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::string(data) + "/kv2wav/presets";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.local/share/kv2wav/presets";
  }
  return {};
}

std::string newPresetPath(const std::string& folder, const std::string& title) {
  std::string name;
  for (const char c : title.substr(0, title.find(':'))) {
    // Bytes outside ASCII act as separators, and a run of separators gives one underscore: "Acid
    // Bass #2: live" becomes acid_bass_2. The casts matter because isalnum is undefined for
    // negative values.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 128) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') {
    name.pop_back();
  }
  name = name.empty() ? "preset" : name.substr(0, 48);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories returns false for a folder that already exists, so the error code is tested
  // instead.
  if (error || !std::filesystem::is_directory(folder, error)) {
    return {};
  }
  for (int n = 1; n < 10000; ++n) {
    std::string path = folder;
    path += '/';
    path += name;
    if (n > 1) {
      path += '-';
      path += std::to_string(n);
    }
    path += ".syn";
    // If the check itself fails, the name counts as taken and the next number is tried; after 9999
    // the result is empty.
    if (!std::filesystem::exists(path, error) && !error) {
      return path;
    }
  }
  return {};
}

}  // namespace kv2wav::editor
