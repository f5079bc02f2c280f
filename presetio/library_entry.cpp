/*
 * Reads a title and tags out of a preset's comment, and checks references of the form
 * "category/name". Both work on views into the caller's text and copy what they return.
 */
#include "presetio/library_entry.h"

namespace kv::presetio {

namespace {

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool validPart(std::string_view part) {
  if (part.empty()) {
    return false;
  }
  for (const char c : part) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

LibraryEntry libraryEntry(std::string_view comment) {
  LibraryEntry entry;
  constexpr std::string_view kTags = "tags:";
  bool first = true;
  while (!comment.empty() || first) {
    const size_t end = comment.find('\n');
    const std::string_view line = trimmed(comment.substr(0, end));
    // The last line needs its own case: npos + 1 wraps to 0, which would start the same text again
    // without end.
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    if (first) {
      entry.title = line;
      // The first line is the title even when it begins with "tags:" or is blank. Several later
      // tag lines add to one list.
      first = false;
    } else if (line.substr(0, kTags.size()) == kTags) {
      std::string_view rest = line.substr(kTags.size());
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view tag = trimmed(rest.substr(0, comma));
        if (!tag.empty()) {
          entry.tags.emplace_back(tag);
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
  }
  return entry;
}

std::string libraryName(std::string_view reference) {
  if (!reference.empty() && reference.front() == '@') {
    reference.remove_prefix(1);
  }
  const size_t slash = reference.find('/');
  // The split is at the first slash, and validPart refuses a second one, so "a/b/c" gives an empty
  // result.
  if (slash == std::string_view::npos || !validPart(reference.substr(0, slash)) ||
      !validPart(reference.substr(slash + 1))) {
    return {};
  }
  return std::string(reference);
}

}  // namespace kv::presetio
