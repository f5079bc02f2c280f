#include "overrides.h"

#include <cstdio>

namespace kv::tool {

namespace {

// The text fields of the JSON form, by path: what the numeric fields leave.
void textFields(const Json& j, const std::string& path,
                std::vector<std::pair<std::string, Json>>& out) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      textFields(value, path.empty() ? key : path + "." + key, out);
    }
  } else if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) {
      textFields(j[i], path + "." + std::to_string(i), out);
    }
  } else if (j.is_string()) {
    out.emplace_back(path, j);
  }
}

std::string textOf(const Json& j) {
  return j.is_null() ? "(none)" : j.dump();
}

// The whole number a setting gives its field, in the range the field holds.
int64_t valueOf(const FieldSetting& s, const NumericField& field) {
  if (s.path == "key" && noteNumber(s.value) >= 0) {
    if (const auto key = parseKey(s.value)) {
      return *key;
    }
    throw InputError(s.path + ": " + keyRefusal(s.value));
  }
  Json value;
  try {
    value = Json::parse(s.value);
  } catch (const Json::exception&) {
    throw InputError(s.path + ": expected an integer, got \"" + s.value + "\"");
  }
  return integerIn(value, s.path, field.min, field.max);
}

// What --tempo and --key take, for the fields a render's request also sets.
void checkRequestField(const FieldSetting& s, int64_t value) {
  const std::string given = "--set " + s.path + "=" + s.value + ": ";
  if (s.path == "tempo" && (value < 1 || value > 32767)) {
    throw InputError(given +
                     "a render takes a tempo of 1 to 32767 beats per minute, as --tempo does");
  }
  if (s.path == "key" && !parseKey(s.value)) {
    throw InputError(given + keyRefusal(s.value));
  }
}

}  // namespace

FieldSetting parseSetting(const std::string& text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw InputError("--set " + text + ": expected FIELD=VALUE, such as filter.cutoff=90");
  }
  return {text.substr(0, eq), text.substr(eq + 1)};
}

std::vector<FieldSetting> checkedSettings(const std::vector<std::string>& texts, bool forRender) {
  std::vector<FieldSetting> settings;
  for (const std::string& text : texts) {
    settings.push_back(parseSetting(text));
  }
  PresetImage trial = fillImage();
  applySettings(trial, settings);
  std::vector<std::string> warnings;
  for (const FieldSetting& s : settings) {
    const NumericField& field = numericField(s.path);
    const int64_t value = valueOf(s, field);
    if (forRender) {
      checkRequestField(s, value);
    }
    const std::string warning = usefulRangeWarning(field, value);
    if (!warning.empty()) {
      warnings.push_back(warning);
    }
  }
  for (const std::string& w : warnings) {
    std::fprintf(stderr, "kv2wav: warning: %s\n", w.c_str());
  }
  return settings;
}

void applySettings(PresetImage& image, const std::vector<FieldSetting>& settings) {
  if (settings.empty()) {
    return;
  }
  if (isLegacy(image.version)) {
    throw InputError("a file of an older version: its fields cannot be set here");
  }
  for (const FieldSetting& s : settings) {
    setField(image.record, s.path, valueOf(s, numericField(s.path)));
  }
}

std::vector<std::string> presetDifferences(const PresetImage& a, const PresetImage& b) {
  std::vector<std::string> lines;
  if (a.version != b.version) {
    lines.push_back("version: " + std::to_string(a.version) + " -> " + std::to_string(b.version));
  }
  if (a.revision != b.revision) {
    lines.push_back("revision: " + std::to_string(a.revision) + " -> " +
                    std::to_string(b.revision));
  }
  if (isLegacy(a.version) || isLegacy(b.version)) {
    if (a.legacyBody != b.legacyBody || a.version != b.version) {
      lines.push_back("legacyBody: the bodies differ");
    }
    return lines;
  }
  for (const NumericField& f : numericFields()) {
    const int32_t x = getField(a.record, f.path);
    const int32_t y = getField(b.record, f.path);
    if (x != y) {
      lines.push_back(f.path + ": " + std::to_string(x) + " -> " + std::to_string(y));
    }
  }
  std::vector<std::pair<std::string, Json>> ta, tb;
  textFields(imageToJson(a), "", ta);
  textFields(imageToJson(b), "", tb);
  for (const auto& [path, value] : ta) {
    Json other;
    for (const auto& [p, v] : tb) {
      if (p == path) other = v;
    }
    if (other != value) {
      lines.push_back(path + ": " + textOf(value) + " -> " + textOf(other));
    }
  }
  for (const auto& [path, value] : tb) {
    bool found = false;
    for (const auto& [p, v] : ta) found = found || p == path;
    if (!found) {
      lines.push_back(path + ": (none) -> " + textOf(value));
    }
  }
  return lines;
}

}  // namespace kv::tool
