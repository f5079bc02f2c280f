// The preset file as JSON: keys are the record's field names, nested as in
// the record, plus the header's `version` and `revision`.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "presetio/preset_image.h"

namespace kv::presetio {

using Json = nlohmann::ordered_json;

// What a hand-written JSON leaves out: the record's defaults, 0 where it has
// none, every `notes` entry -1, `tempo` 120, the current version and revision.
PresetImage fillImage();

// Every stored field. Arrays lose their trailing entries that equal the fill,
// so jsonToImage(imageToJson(x)) gives x back byte for byte.
Json imageToJson(const PresetImage& image);

// InputError names the offending key and what is wrong with it.
PresetImage jsonToImage(const Json& json);

// Parses JSON text (comments allowed); InputError on malformed text.
Json parseJson(const std::string& text);

// A JSON number as an integer in lo..hi: integers, and numbers written with
// a fraction or an exponent whose value is whole (1e3). InputError, naming
// `where`, for anything else.
int64_t integerIn(const Json& j, const std::string& where, int64_t lo, int64_t hi);

}  // namespace kv::presetio
