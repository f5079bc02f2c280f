// Presets as file bytes, as the JSON text of `kv2wav preset show`, and field
// by field: the one mapping that the tool, the Python package and the web
// page share. Link the CMake target `kv2wav_presetio` (it uses the preset
// module of the core and nlohmann-json, nothing else).
//
//   using namespace kv::presetio;
//   PresetImage p = decodeImage(readFileBytes("bass.syn"));  // or fromJson(text)
//   setField(p.record, "filter.cutoff", int64_t{90});       // FieldRangeError, UnknownFieldError
//   int32_t tune = getField(p.record, "generators.0.tune");
//   for (const NumericField& f : numericFields()) { /* f.path, f.type, f.min, f.max */ }
//   std::vector<uint8_t> bytes = encodeImage(p);  // byte-exact with `preset build`
//   std::string json = toJson(p);                 // byte-exact with `preset show`
//   std::optional<int> key = parseKey("D#3");     // 39; the keys of every front
//   LibraryEntry e = libraryEntry(comment);       // a library preset's title and tags
//   const LiveControl* c = liveControl("filter.cutoff");  // label, unit, range of a slider
//   std::string shown = liveValueText(*c, 128, 120);       // "50 %"
//
// Every refusal of outside input is an InputError (a std::runtime_error)
// whose message names the field or the reason; the field errors derive from
// it. A PresetImage of an older file version (isLegacy) holds its body as
// bytes and no record fields.
#pragma once

#include <cstdint>
#include <string>

#include "presetio/json_format.h"
#include "presetio/keys.h"
#include "presetio/library_entry.h"
#include "presetio/live_controls.h"
#include "presetio/preset_fields.h"
#include "presetio/preset_image.h"
#include "presetio/preset_json.h"
#include "presetio/silence.h"
#include "presetio/utf8.h"

namespace kv::presetio {

// The text `preset show` prints.
std::string toJson(const PresetImage& image);

// What `preset build` reads: comments allowed, missing fields filled.
PresetImage fromJson(const std::string& text);

}  // namespace kv::presetio
