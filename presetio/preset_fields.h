// The record's numeric fields by the paths of the JSON form: `filter.cutoff`,
// `generators.0.tune`, `envelopes.0.times.3`, `notes.4`. Array entries are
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

struct NumericField {
  std::string path;
  FieldType type;
  int32_t min;  // the range a stored field holds, as the JSON form accepts it
  int32_t max;
};

// A path that names no numeric field.
struct UnknownFieldError : InputError {
  using InputError::InputError;
};

// A value that the field cannot hold: "filter.cutoff: 40000 is out of range
// -32768..32767", or a fraction.
struct FieldRangeError : InputError {
  using InputError::InputError;
};

// Every numeric field, in the order the file stores them.
const std::vector<NumericField>& numericFields();

// The field a path names; UnknownFieldError when there is none.
const NumericField& numericField(std::string_view path);

int32_t getField(const Preset& preset, std::string_view path);

// Range-checked; the record is unchanged when the value is refused.
void setField(Preset& preset, std::string_view path, int64_t value);
// For callers whose numbers are doubles: a fraction, infinity or NaN is
// refused as well.
void setField(Preset& preset, std::string_view path, double value);

}  // namespace kv::presetio
