/*
 * Writes a JSON value as indented text by recursion, two spaces per level, appending to one
 * string. Containers that hold others are broken over lines, while scalars and empty objects come
 * straight from the library's dump.
 */
#include "presetio/json_format.h"

#include <algorithm>

namespace kv::presetio {

namespace {

bool isFlat(const Json& j) {
  return std::none_of(j.begin(), j.end(),
                      [](const Json& e) { return e.is_object() || e.is_array(); });
}

// indent is the column of the closing bracket; the caller has already placed the opening one, so
// nothing is padded before it.
void format(const Json& j, int indent, std::string& out) {
  const std::string pad(static_cast<size_t>(indent + 2), ' ');
  if (j.is_object() && !j.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : j.items()) {
      out += first ? "" : ",\n";
      first = false;
      out += pad;
      out += Json(key).dump();
      out += ": ";
      format(value, indent + 2, out);
    }
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += '}';
  } else if (j.is_array() && !j.empty() && !isFlat(j)) {
    out += "[\n";
    for (size_t i = 0; i < j.size(); ++i) {
      out += i == 0 ? "" : ",\n";
      out += pad;
      format(j[i], indent + 2, out);
    }
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
    out += ']';
  } else if (j.is_array()) {
    // An empty array also lands here and prints as [].
    out += "[";
    for (size_t i = 0; i < j.size(); ++i) {
      out += i == 0 ? "" : ", ";
      out += j[i].dump();
    }
    out += "]";
  } else {
    out += j.dump();
  }
}

}  // namespace

std::string formatJson(const Json& json) {
  std::string out;
  format(json, 0, out);
  out += "\n";
  return out;
}

}  // namespace kv::presetio
