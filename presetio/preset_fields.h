// The record's numeric fields by the paths of the JSON form: `filter.cutoff`,
// `generators.0.tune`, `envelopes.0.times.3`, `notes.4` (or `notes[4]`). Array entries are
// fields of their own; texts (`comment`, `waveName`) are not numeric fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "preset/preset.h"
#include "presetio/preset_image.h"

namespace kv::presetio {

enum class FieldType { Int16, Uint16, Byte };

// The values that change what is heard; every stored value is still kept,
// so that each file comes back byte for byte.
struct UsefulRange {
  int32_t min;
  int32_t max;
  const char* below;  // what becomes of a value below min ("a negative time counts as 0"), or ""
  const char* above;
};

struct NumericField {
  std::string path;
  FieldType type;
  int32_t min;  // the range a stored field holds, as the JSON form accepts it
  int32_t max;
  UsefulRange useful;  // the stored range where the sound uses every value
};

// A path that names no numeric field: "unknown field "filter.cutof"; did
// you mean "filter.cutoff"?", or for an index past the end of its array
// "generators.7.tune: generators has entries 0 to 3".
struct UnknownFieldError : InputError {
  using InputError::InputError;
};

// A value that the field cannot hold: "filter.cutoff: 40000 is out of range
// -32768..32767; the useful range is 0..255", or a fraction.
struct FieldRangeError : InputError {
  using InputError::InputError;
};

// Every numeric field, in the order the file stores them.
const std::vector<NumericField>& numericFields();

// Every function here takes a path in either form: `notes.3` or `notes[3]`,
// `generators.0.tune` or `generators[0].tune`.
//
// The path in the dotted form of numericFields(); a path whose brackets are
// not whole indexes comes back as it is.
std::string dottedPath(std::string_view path);

// The field a path names; UnknownFieldError when there is none.
const NumericField& numericField(std::string_view path);

// The message of UnknownFieldError for a path that names no field.
std::string unknownFieldMessage(std::string_view path);

int32_t getField(const Preset& preset, std::string_view path);

// Range-checked; the record is unchanged when the value is refused.
void setField(Preset& preset, std::string_view path, int64_t value);
// For callers whose numbers are doubles: a fraction, infinity or NaN is
// refused as well.
void setField(Preset& preset, std::string_view path, double value);

// The refusal of `value` (as typed) at `where`, a field path or another name
// (`version`), that takes lo..hi; a field's useful range is named when it is
// narrower.
std::string outOfRangeMessage(std::string_view where, const std::string& value, int64_t lo,
                              int64_t hi);

// "filter.cutoff: 300 is beyond the useful range 0..255; the voice filter
// clamps it" for a value the field holds but the sound does not use as
// such; empty within the useful range.
std::string usefulRangeWarning(const NumericField& field, int64_t value);

}  // namespace kv::presetio
