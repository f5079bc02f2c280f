// The record's fields by the paths of the JSON form: `--set PATH=VALUE`,
// `preset set` and `preset diff`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "names.h"
#include "presetio/presetio.h"

namespace kv::tool {

struct FieldSetting {
  std::string path;
  std::string value;  // as typed
};

// "filter.cutoff=90"; InputError without a path or an '='.
FieldSetting parseSetting(const std::string& text);

// Parses every setting and tries it on a fresh record, so that a mistake is
// found before anything is read or rendered. InputError names it. For a
// render (`forRender`) `tempo` and `key` take what --tempo and --key take;
// elsewhere every value the field holds. A value beyond the field's useful
// range is written, with a warning on standard error.
std::vector<FieldSetting> checkedSettings(const std::vector<std::string>& texts, bool forRender);

// In the order given. InputError names the path: an unknown one, a value
// that is not a whole number, one out of the field's range (the messages of
// `preset build`), or a file of an older version, which has no fields.
// `key` also takes a note name (C4).
void applySettings(presetio::PresetImage& image, const std::vector<FieldSetting>& settings);

// "PATH: A -> B" for every field that differs: the header's version and
// revision, the numeric fields in the order of the file, then the texts.
std::vector<std::string> presetDifferences(const presetio::PresetImage& a,
                                           const presetio::PresetImage& b);

}  // namespace kv::tool
