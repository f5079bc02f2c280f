/*
 * Looks for a library folder, walks its two levels (category folders, then .syn files) and turns
 * the result into names, file paths or a printed listing. resolvePreset and presetListing both
 * start from libraryFolder and name the places tried when it finds none. Nothing is cached, so a
 * call sees the folders as they are then. Folder order is settled by sorting, and the listing
 * relies on that to find its categories.
 */
#include "library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "presetio/nearest_names.h"

namespace kv::tool {

namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// On Linux this link leads to the running executable, wherever it was started from. An empty path
// means the link could not be read, and places() then has no folder beside the tool to offer.
fs::path toolFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

std::vector<std::string> places() {
  // A non-empty variable replaces the built-in places and is not added to them, so a wrong value
  // finds no library even where one is installed.
  if (const char* set = std::getenv("KV2WAV_PRESETS"); set != nullptr && *set != '\0') {
    return {set};
  }
  const fs::path tool = toolFolder();
  if (tool.empty()) {
    return {};
  }
  // A tool at /opt/kv/bin/kv2wav gives /opt/kv/presets, then /opt/kv/share/kv2wav/presets. The
  // order matters: libraryFolder takes the first that exists.
  return {(tool.parent_path() / "presets").string(),
          (tool.parent_path() / "share" / "kv2wav" / "presets").string()};
}

std::string placesText() {
  std::string text;
  for (const std::string& place : places()) {
    text += (text.empty() ? "" : " or ") + place;
  }
  return text.empty() ? "no folder" : text;
}

// Gives folder names, or .syn file names without their extension. A read error ends the walk
// without throwing, so an unreadable folder gives an empty list.
std::vector<std::string> sortedEntries(const fs::path& folder, bool folders) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (folders ? isFolder(path) : path.extension() == ".syn") {
      names.push_back(folders ? path.filename().string() : path.stem().string());
    }
  }
  // Directory iteration has no defined order; sorting makes the listing repeatable and keeps it
  // grouped by category.
  std::sort(names.begin(), names.end());
  return names;
}

std::string commentOf(const std::string& path) {
  const presetio::PresetImage image = presetio::decodeImage(presetio::readFileBytes(path));
  if (presetio::isLegacy(image.version)) {
    return {};
  }
  // The comment may fill its field with no terminating zero, so the length is bounded by the
  // field's size.
  const char* comment = image.record.comment;
  return std::string(comment, strnlen(comment, sizeof image.record.comment));
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) {
    text += (text.empty() ? "" : between) + part;
  }
  return text;
}

}  // namespace

std::string libraryFolder() {
  for (const std::string& place : places()) {
    if (isFolder(place)) {
      return place;
    }
  }
  return {};
}

std::vector<LibraryPreset> libraryPresets(const std::string& folder) {
  std::vector<LibraryPreset> presets;
  for (const std::string& category : sortedEntries(folder, true)) {
    for (const std::string& name : sortedEntries(fs::path(folder) / category, false)) {
      LibraryPreset preset;
      preset.name = category + "/" + name;
      // A file whose name libraryName turns down is skipped without a warning.
      if (presetio::libraryName(preset.name).empty()) {
        continue;
      }
      preset.category = category;
      preset.path = (fs::path(folder) / category / (name + ".syn")).string();
      // One bad preset costs a warning on stderr and its own entry, not the whole list.
      try {
        preset.entry = presetio::libraryEntry(commentOf(preset.path));
      } catch (const presetio::InputError& e) {
        std::fprintf(stderr, "kv2wav: %s: warning: %s; left out of the library\n",
                     preset.path.c_str(), e.what());
        continue;
      }
      presets.push_back(std::move(preset));
    }
  }
  return presets;
}

std::string resolvePreset(const std::string& preset) {
  // The empty test must come first, since front() on an empty string is undefined.
  if (preset.empty() || preset.front() != '@') {
    return preset;
  }
  const std::string name = presetio::libraryName(preset);
  if (name.empty()) {
    throw presetio::InputError(
        "a library preset is named @category/name (such as @bass/acid_squelch)");
  }
  const std::string folder = libraryFolder();
  if (folder.empty()) {
    throw presetio::InputError("no preset library (looked in " + placesText() + ")");
  }
  const std::string path = (fs::path(folder) / (name + ".syn")).string();
  std::error_code error;
  // The file is looked up directly; the whole library is read only after a miss, to suggest near
  // names.
  if (fs::is_regular_file(path, error)) {
    return path;
  }
  std::vector<std::string> known;
  for (const LibraryPreset& p : libraryPresets(folder)) {
    // The argument still has its @, so the known names get one too before they are compared.
    known.push_back("@" + p.name);
  }
  throw presetio::InputError("no such preset in the library" +
                             presetio::didYouMean(presetio::nearestNames(preset, known)) +
                             " (kv2wav presets lists them)");
}

std::string presetListing(const std::string& category, bool json) {
  const std::string folder = libraryFolder();
  if (folder.empty()) {
    throw presetio::InputError("no preset library (looked in " + placesText() + ")");
  }
  std::vector<LibraryPreset> presets = libraryPresets(folder);
  if (!category.empty()) {
    std::vector<std::string> categories;
    for (const LibraryPreset& p : presets) {
      // Presets arrive grouped by category, so comparing with the last one is enough to drop
      // duplicates. A category with no listable preset does not appear here and counts as unknown.
      if (categories.empty() || categories.back() != p.category) {
        categories.push_back(p.category);
      }
    }
    if (std::find(categories.begin(), categories.end(), category) == categories.end()) {
      throw presetio::InputError("no category \"" + category +
                                 "\" in the library; its categories are " +
                                 joined(categories, ", "));
    }
    std::erase_if(presets, [&](const LibraryPreset& p) { return p.category != category; });
  }
  std::string text;
  if (json) {
    presetio::Json all = presetio::Json::array();
    for (const LibraryPreset& p : presets) {
      all.push_back({{"name", p.name},
                     {"category", p.category},
                     {"title", p.entry.title},
                     {"tags", p.entry.tags},
                     {"path", p.path}});
    }
    text = presetio::formatJson(all);
  } else {
    size_t nameWidth = 0;
    size_t categoryWidth = 0;
    for (const LibraryPreset& p : presets) {
      // The extra one is for the @ put before the name. If bass/acid_squelch (17 characters) is
      // the longest name, the width is 18 and the category column starts at offset 20.
      nameWidth = std::max(nameWidth, p.name.size() + 1);
      categoryWidth = std::max(categoryWidth, p.category.size());
    }
    for (const LibraryPreset& p : presets) {
      std::string line = "@" + p.name;
      // resize pads with spaces and cannot cut the name, because the width is the largest of all
      // the names listed.
      line.resize(nameWidth + 2, ' ');
      line += p.category;
      line.resize(nameWidth + 2 + categoryWidth + 2, ' ');
      line += p.entry.title;
      if (!p.entry.tags.empty()) {
        line += " [" + joined(p.entry.tags, ", ") + "]";
      }
      text += line + "\n";
    }
  }
  return text;
}

}  // namespace kv::tool
