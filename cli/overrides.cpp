/*
 * Sets preset fields by their JSON paths and lists how two presets differ. A setting is split by
 * parseSetting, turned into an integer by valueOf and written by applySettings; checkedSettings
 * runs that chain on a scratch image first. presetDifferences compares the header, then the
 * numeric fields, then the strings of the JSON form.
 */
#include "overrides.h"

#include <cstdio>

namespace kv::tool {

namespace {

// The text fields of the JSON form, by path: what the numeric fields leave.
void textFields(const presetio::Json& j, const std::string& path,
                std::vector<std::pair<std::string, presetio::Json>>& out) {
  // Nested keys and array indexes are joined with dots, as in "a.0.b". Numbers, booleans and nulls
  // are passed over.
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

// Null stands for a path that one side lacks; strings come out in JSON quotes.
std::string textOf(const presetio::Json& j) {
  return j.is_null() ? "(none)" : j.dump();
}

// The whole number a setting gives its field, in the range the field holds.
int64_t valueOf(const FieldSetting& s, const presetio::NumericField& field) {
  // Tried before JSON because a note name is not valid JSON. A recognised note that parseKey turns
  // down gets its refusal instead of the "expected an integer" message.
  if (s.path == "key" && presetio::noteNumber(s.value) >= 0) {
    if (const auto key = presetio::parseKey(s.value)) {
      return *key;
    }
    throw presetio::InputError(s.path + ": " + presetio::keyRefusal(s.value));
  }
  presetio::Json value;
  try {
    value = presetio::Json::parse(s.value);
  } catch (const presetio::Json::exception&) {
    throw presetio::InputError(s.path + ": expected an integer, got \"" + s.value + "\"");
  }
  // Text such as 1.5 parses as JSON, so the whole-number test is left to this call along with the
  // field's range.
  return presetio::integerIn(value, s.path, field.min, field.max);
}

// What --tempo and --key take, for the fields a render's request also sets.
void checkRequestField(const FieldSetting& s, int64_t value) {
  // The value has already passed the field's own range; this narrows it further for a render. For
  // `key` the typed text is judged, not the number.
  const std::string given = "--set " + s.path + "=" + s.value + ": ";
  if (s.path == "tempo" && (value < 1 || value > 32767)) {
    throw presetio::InputError(
        given + "a render takes a tempo of 1 to 32767 beats per minute, as --tempo does");
  }
  if (s.path == "key" && !presetio::parseKey(s.value)) {
    throw presetio::InputError(given + presetio::keyRefusal(s.value));
  }
}

}  // namespace

FieldSetting parseSetting(const std::string& text) {
  // Splits at the first '=', so a later one stays in the value: "a=b=c" gives "a" and "b=c".
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw presetio::InputError("--set " + text +
                               ": expected FIELD=VALUE, such as filter.cutoff=90");
  }
  return {text.substr(0, eq), text.substr(eq + 1)};
}

std::vector<FieldSetting> checkedSettings(const std::vector<std::string>& texts, bool forRender) {
  std::vector<FieldSetting> settings;
  for (const std::string& text : texts) {
    settings.push_back(parseSetting(text));
  }
  presetio::PresetImage trial = presetio::fillImage();
  applySettings(trial, settings);
  std::vector<std::string> warnings;
  // Warnings are collected and printed after the loop, so a setting refused here ends the call
  // without any of them shown.
  for (const FieldSetting& s : settings) {
    const presetio::NumericField& field = presetio::numericField(s.path);
    const int64_t value = valueOf(s, field);
    if (forRender) {
      checkRequestField(s, value);
    }
    const std::string warning = presetio::usefulRangeWarning(field, value);
    if (!warning.empty()) {
      warnings.push_back(warning);
    }
  }
  for (const std::string& w : warnings) {
    std::fprintf(stderr, "kv2wav: warning: %s\n", w.c_str());
  }
  return settings;
}

void applySettings(presetio::PresetImage& image, const std::vector<FieldSetting>& settings) {
  // Comes before the version test, so a legacy image passes when there is nothing to set.
  if (settings.empty()) {
    return;
  }
  if (presetio::isLegacy(image.version)) {
    throw presetio::InputError("a file of an older version: its fields cannot be set here");
  }
  // A setting that throws leaves the earlier ones written in the image.
  for (const FieldSetting& s : settings) {
    presetio::setField(image.record, s.path, valueOf(s, presetio::numericField(s.path)));
  }
}

std::vector<std::string> presetDifferences(const presetio::PresetImage& a,
                                           const presetio::PresetImage& b) {
  std::vector<std::string> lines;
  if (a.version != b.version) {
    lines.push_back("version: " + std::to_string(a.version) + " -> " + std::to_string(b.version));
  }
  if (a.revision != b.revision) {
    lines.push_back("revision: " + std::to_string(a.revision) + " -> " +
                    std::to_string(b.revision));
  }
  // A legacy image on either side ends the comparison here, before any field is read from its
  // record.
  if (presetio::isLegacy(a.version) || presetio::isLegacy(b.version)) {
    if (a.legacyBody != b.legacyBody || a.version != b.version) {
      lines.push_back("legacyBody: the bodies differ");
    }
    return lines;
  }
  for (const presetio::NumericField& f : presetio::numericFields()) {
    const int32_t x = presetio::getField(a.record, f.path);
    const int32_t y = presetio::getField(b.record, f.path);
    if (x != y) {
      lines.push_back(f.path + ": " + std::to_string(x) + " -> " + std::to_string(y));
    }
  }
  std::vector<std::pair<std::string, presetio::Json>> ta, tb;
  textFields(presetio::imageToJson(a), "", ta);
  textFields(presetio::imageToJson(b), "", tb);
  // This pass finds changed texts and those only in `a`; `other` stays null when `b` lacks the
  // path. The next pass reports only paths missing from `a`, so nothing is listed twice.
  for (const auto& [path, value] : ta) {
    presetio::Json other;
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
