// The preset library: each preset is the file NAME.syn in the folder of its
// category, and its comment says what it is on the first line and holds its
// tags on a line of their own, "tags: acid, resonant".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::presetio {

struct LibraryEntry {
  std::string title;              // the comment's first line
  std::vector<std::string> tags;  // from its "tags:" line, in the order written
};

LibraryEntry libraryEntry(std::string_view comment);

// A library name as the fronts take it, "category/name" (a leading @ is
// dropped): lower-case letters, digits, _ and - in each part. Empty for
// anything else, so that a name never reaches outside the library's folder.
std::string libraryName(std::string_view reference);

}  // namespace kv::presetio
