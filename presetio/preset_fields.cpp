/*
 * Reads and writes a preset's numeric fields by path and words the messages about them. Two
 * visitors walk the record through the layout functions: Lister collects paths, types and ranges
 * into the list behind numericFields, and Locator finds the storage that one path names. The
 * lookups, range hints and suggestions draw on that list, while getField and setField go through
 * locate, which throws for an unknown path. setField enforces the stored range; the useful range
 * serves messages and warnings.
 */
#include "presetio/preset_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "preset/preset_layout.h"
#include "presetio/nearest_names.h"

namespace kv::presetio {

namespace {

struct Range {
  int32_t min;
  int32_t max;
};

constexpr Range rangeOf(FieldType type) {
  switch (type) {
    case FieldType::Int16:
      return {INT16_MIN, INT16_MAX};
    case FieldType::Uint16:
      return {0, UINT16_MAX};
    case FieldType::Byte:
      // Byte shares the return after the switch, so the function returns a range on each path.
      break;
  }
  return {0, UINT8_MAX};
}

// The fields whose useful range is narrower than what they store, by their
// paths with every index as '#'.
struct UsefulEntry {
  const char* pattern;
  UsefulRange useful;
};

constexpr const char* kVoiceFilterClamps = "the voice filter clamps it";
constexpr const char* kEffectsFilterClamps = "the effects filter clamps it";
constexpr const char* kLowByte = "only its low byte counts";

// The first matching pattern wins. The two texts say what happens below and above the range, and
// an empty one means the warning gives no effect. "generators.#.width" covers that field in each
// generator.
constexpr UsefulEntry kUseful[] = {
    {"generators.#.width", {0, 100, "", ""}},
    {"envelopes.#.times.#", {0, INT16_MAX, "a negative time counts as 0", ""}},
    {"envelopes.#.levels.#", {0, 255, kLowByte, kLowByte}},
    {"filter.cutoff", {0, 255, kVoiceFilterClamps, kVoiceFilterClamps}},
    {"filter.resonance", {0, 255, "", ""}},
    {"filter.lowLevel", {0, 255, "", ""}},
    {"filter.bandLevel", {0, 255, "", ""}},
    {"filter.highLevel", {0, 255, "", ""}},
    {"filter.drive", {0, 255, "", ""}},
    {"filter.slew", {0, 100, "the voice filter smooths as at 100", "the voice filter clamps it"}},
    {"effects.fxMix", {0, 100, "", ""}},
    {"effects.fxFrequency", {0, 100, kEffectsFilterClamps, kEffectsFilterClamps}},
    {"effects.fxResonance", {0, 100, kEffectsFilterClamps, kEffectsFilterClamps}},
    {"smoothing", {0, 100, "the output stage clamps it", "the output stage clamps it"}},
    {"notes.#",
     {INT16_MIN, 72, "", "with a key above 0 the sequence folds it into 61..72 (C#5 to C6)"}},
    {"key", {0, 108, "", ""}},
    {"tempo", {1, INT16_MAX, "a stored 0 plays at 120, and nothing below renders", ""}},
};

// The path with every index as '#': "envelopes.0.times.3" is
// "envelopes.#.times.#".
std::string patternOf(std::string_view path) {
  std::string out;
  size_t start = 0;
  // The <= lets a trailing dot give a last, empty segment. After the final segment start is
  // path.size() + 1, which ends the loop.
  while (start <= path.size()) {
    const size_t dot = std::min(path.find('.', start), path.size());
    const std::string_view segment = path.substr(start, dot - start);
    const bool index =
        !segment.empty() && segment.find_first_not_of("0123456789") == std::string_view::npos;
    out += index ? std::string_view("#") : segment;
    if (dot < path.size()) {
      out += '.';
    }
    start = dot + 1;
  }
  return out;
}

UsefulRange usefulOf(const std::string& path, const Range& stored) {
  const std::string pattern = patternOf(path);
  for (const UsefulEntry& e : kUseful) {
    if (pattern == e.pattern) {
      return e.useful;
    }
  }
  // A field without an entry in kUseful is useful over its whole stored range, so
  // usefulRangeWarning has nothing to say about a value that fits.
  return {stored.min, stored.max, "", ""};
}

std::string rangeText(int64_t min, int64_t max) {
  return std::to_string(min) + ".." + std::to_string(max);
}

// Names every numeric field of the record, array entries one by one.
struct Lister {
  // A reference, so the list must outlive the visitor. The overloads below use a field's type and
  // array length, not its value.
  std::vector<NumericField>& out;
  std::string prefix;

  void add(const std::string& path, FieldType type) {
    const Range r = rangeOf(type);
    out.push_back({path, type, r.min, r.max, usefulOf(path, r)});
  }
  void operator()(const char* name, const int16_t&) { add(prefix + name, FieldType::Int16); }
  void operator()(const char* name, const uint16_t&) { add(prefix + name, FieldType::Uint16); }
  template <size_t N>
  void operator()(const char* name, const int16_t (&)[N]) {
    entries(name, N, FieldType::Int16);
  }
  template <size_t N>
  void operator()(const char* name, const uint8_t (&)[N]) {
    entries(name, N, FieldType::Byte);
  }
  // Text is not numeric, so char arrays are passed over here and in Locator.
  template <size_t N>
  void operator()(const char*, const char (&)[N]) {}
  template <layout::SubRecord R>
  void operator()(const char* name, const R& r) {
    within(std::string(name) + ".", r);
  }
  template <layout::SubRecord R, size_t N>
  void operator()(const char* name, const R (&records)[N]) {
    for (size_t i = 0; i < N; ++i) {
      within(std::string(name) + "." + std::to_string(i) + ".", records[i]);
    }
  }

  void entries(const char* name, size_t n, FieldType type) {
    for (size_t i = 0; i < n; ++i) {
      add(prefix + name + "." + std::to_string(i), type);
    }
  }
  template <typename R>
  void within(const std::string& inner, const R& r) {
    // The prefix is put back after the walk so that the next sibling starts from the same place.
    // Inside "envelopes.0." the array times yields "envelopes.0.times.0" and onwards.
    const std::string outer = prefix;
    prefix += inner;
    layout::fields(r, *this);
    prefix = outer;
  }
};

// The storage of the field one path names.
struct Target {
  int16_t* i16 = nullptr;
  uint16_t* u16 = nullptr;
  uint8_t* byte = nullptr;

  bool found() const { return i16 != nullptr || u16 != nullptr || byte != nullptr; }
  // Meaningful once found() holds: with no pointer set it would still answer Byte.
  FieldType type() const {
    return i16 != nullptr ? FieldType::Int16 : u16 != nullptr ? FieldType::Uint16 : FieldType::Byte;
  }
};

// Follows one path through the record. depth_ counts the segments already matched, and an overload
// acts when its name equals the segment at that depth. Records that do not match are not entered,
// so target stays empty when the path names no numeric field.
class Locator {
 public:
  // The segments are views into path, so its text must outlive the locator.
  explicit Locator(std::string_view path) {
    size_t start = 0;
    for (size_t dot; (dot = path.find('.', start)) != std::string_view::npos; start = dot + 1) {
      segments_.push_back(path.substr(start, dot - start));
    }
    segments_.push_back(path.substr(start));
  }

  Target target;

  void operator()(const char* name, int16_t& v) {
    if (leaf(name)) {
      target.i16 = &v;
    }
  }
  void operator()(const char* name, uint16_t& v) {
    if (leaf(name)) {
      target.u16 = &v;
    }
  }
  template <size_t N>
  void operator()(const char* name, int16_t (&a)[N]) {
    // The 2 stands for the name and its index, which must be the last segments of the path.
    if (const auto i = entry(name, N, 2)) {
      target.i16 = &a[*i];
    }
  }
  template <size_t N>
  void operator()(const char* name, uint8_t (&a)[N]) {
    if (const auto i = entry(name, N, 2)) {
      target.byte = &a[*i];
    }
  }
  template <size_t N>
  void operator()(const char*, char (&)[N]) {}
  template <layout::SubRecord R>
  void operator()(const char* name, R& r) {
    if (depth_ + 1 < segments_.size() && segments_[depth_] == name) {
      descend(1, r);
    }
  }
  template <layout::SubRecord R, size_t N>
  void operator()(const char* name, R (&records)[N]) {
    // A record in an array needs a name, an index and at least one more segment, so "generators.0"
    // alone finds nothing.
    if (depth_ + 2 < segments_.size()) {
      if (const auto i = entry(name, N, 3)) {
        descend(2, records[*i]);
      }
    }
  }

 private:
  bool leaf(const char* name) const {
    return depth_ + 1 == segments_.size() && segments_[depth_] == name;
  }
  // The index after `name` when the path has `rest` segments from here.
  std::optional<size_t> entry(const char* name, size_t n, size_t rest) const {
    // An array of numbers must end the path exactly; an array of records needs at least rest
    // segments. For "envelopes.0.times.3", the records match at depth 0 with 3 of 4 segments, then
    // times matches at depth 2 with the remaining 2.
    if (depth_ + rest > segments_.size() || (rest == 2 && depth_ + 2 != segments_.size()) ||
        segments_[depth_] != name) {
      return std::nullopt;
    }
    const std::string_view digits = segments_[depth_ + 1];
    size_t i = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    // No leading zeros, so an entry has one spelling: "times.3" is found and "times.03" is not.
    // This also agrees with the paths Lister writes, which findField compares as text.
    const bool canonical = !digits.empty() && (digits[0] != '0' || digits.size() == 1);
    if (error != std::errc() || end != digits.data() + digits.size() || !canonical || i >= n) {
      return std::nullopt;
    }
    return i;
  }
  template <typename R>
  void descend(size_t by, R& r) {
    depth_ += by;
    layout::fields(r, *this);
    // Restored so that the fields after this record are compared at their own depth; the walk goes
    // on after a match.
    depth_ -= by;
  }

  std::vector<std::string_view> segments_;
  size_t depth_ = 0;
};

const NumericField* findField(std::string_view path);

Target locate(Preset& preset, std::string_view path) {
  // Kept in a named string because the locator holds views into it.
  const std::string dotted = dottedPath(path);
  Locator locator(dotted);
  layout::body(preset, locator);
  if (!locator.target.found()) {
    throw UnknownFieldError(unknownFieldMessage(path));
  }
  return locator.target;
}

// The casts would wrap a value that does not fit, so callers check it against rangeOf first. The
// last branch relies on locate having set one of the pointers.
void store(const Target& t, int64_t value) {
  if (t.i16 != nullptr) {
    *t.i16 = static_cast<int16_t>(value);
  } else if (t.u16 != nullptr) {
    *t.u16 = static_cast<uint16_t>(value);
  } else {
    *t.byte = static_cast<uint8_t>(value);
  }
}

FieldRangeError outOfRange(std::string_view path, const std::string& value, FieldType type) {
  const Range r = rangeOf(type);
  return FieldRangeError(outOfRangeMessage(path, value, r.min, r.max));
}

std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t dot; (dot = path.find('.', start)) != std::string_view::npos; start = dot + 1) {
    out.push_back(path.substr(start, dot - start));
  }
  out.push_back(path.substr(start));
  return out;
}

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void extend(std::string& prefix, std::string_view segment) {
  if (!prefix.empty()) {
    prefix += '.';
  }
  prefix += segment;
}

// "generators has entries 0 to 3" for a path whose index passes the end of
// its array; empty otherwise.
std::string indexBeyond(std::string_view path) {
  // Entries of every array by the path before its index: "generators" 4,
  // "envelopes.0.times" 300.
  static const std::unordered_map<std::string, size_t> sizes = [] {
    std::unordered_map<std::string, size_t> map;
    for (const NumericField& f : numericFields()) {
      std::string prefix;
      for (std::string_view segment : segmentsOf(f.path)) {
        // The prefix is still the path before this segment, so it names the array. The highest
        // index seen plus one is the size: "generators.3.tune" raises "generators" to 4.
        if (allDigits(segment)) {
          size_t& n = map[prefix];
          n = std::max<size_t>(n, std::stoul(std::string(segment)) + 1);
        }
        extend(prefix, segment);
      }
    }
    return map;
  }();
  std::string prefix;
  for (std::string_view segment : segmentsOf(path)) {
    const auto it = sizes.find(prefix);
    // allDigits comes first because std::stoul throws on text without digits. Outer indexes are
    // tested before inner ones, so the message names the first array that is overrun.
    if (it != sizes.end() && allDigits(segment)) {
      // Too many digits for any index is beyond the end as well.
      const bool beyond = segment.size() > 6 || std::stoul(std::string(segment)) >= it->second;
      if (beyond) {
        std::string text = prefix;
        text += " has entries 0 to ";
        text += std::to_string(it->second - 1);
        return text;
      }
    }
    extend(prefix, segment);
  }
  return "";
}

// The fields a misspelt path may mean: the nearest paths; else the first
// fields of the group it names ("filter"); else the fields it ends ("cutoff").
std::vector<std::string> likelyFields(const std::string& path) {
  std::vector<std::string> paths;
  for (const NumericField& f : numericFields()) {
    paths.push_back(f.path);
  }
  std::vector<std::string> found = nearestNames(path, paths);
  // Adds matches in the order of numericFields until there are three.
  const auto addWhere = [&](auto matches) {
    for (size_t i = 0; i < paths.size() && found.size() < 3; ++i) {
      if (matches(std::string_view(paths[i]))) {
        found.push_back(paths[i]);
      }
    }
  };
  // The dots make the match stop at whole segments: "filter" finds "filter.cutoff" but no field
  // that merely starts with those letters.
  const std::string group = path + ".";
  const std::string ending = "." + path;
  if (found.empty()) {
    addWhere([&](std::string_view p) { return p.substr(0, group.size()) == group; });
  }
  if (found.empty()) {
    addWhere([&](std::string_view p) {
      return p.size() > ending.size() && p.substr(p.size() - ending.size()) == ending;
    });
  }
  return found;
}

}  // namespace

const std::vector<NumericField>& numericFields() {
  // Built once from a default preset that serves just to drive the walk. The list must stay
  // unchanged afterwards: findField keeps views into its paths and hands out pointers to its
  // entries.
  static const std::vector<NumericField> fields = [] {
    std::vector<NumericField> out;
    const Preset preset;
    Lister lister{out, ""};
    layout::body(preset, lister);
    return out;
  }();
  return fields;
}

// Rewrites brackets as dots: "envelopes[0].times[3]" becomes "envelopes.0.times.3", and a path
// already in dots comes back as it is. A malformed bracket returns the whole input unchanged, so
// the error message can quote it.
std::string dottedPath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Without this, "times.[3]" would turn into "times..3".
    if (path[i] == '.' && i + 1 < path.size() && path[i + 1] == '[') {
      return std::string(path);
    }
    if (path[i] != '[') {
      if (path[i] == ']') {
        return std::string(path);
      }
      out += path[i];
      continue;
    }
    const size_t close = path.find(']', i);
    // Refuses a bracket with no name before it, one left open, an index that is not all digits,
    // and text directly after the close, as in "times[3]x".
    if (i == 0 || close == std::string_view::npos ||
        !allDigits(path.substr(i + 1, close - i - 1)) ||
        (close + 1 < path.size() && path[close + 1] != '.' && path[close + 1] != '[')) {
      return std::string(path);
    }
    out += '.';
    out += path.substr(i + 1, close - i - 1);
    // The loop's own step then moves past the bracket.
    i = close;
  }
  return out;
}

std::string unknownFieldMessage(std::string_view path) {
  const std::string dotted = dottedPath(path);
  // An index past the end is reported first, since the exact bounds say more than similar names
  // would: "generators[9].tune" gives "generators has entries 0 to 3".
  const std::string beyond = indexBeyond(dotted);
  if (!beyond.empty()) {
    return std::string(path) + ": " + beyond;
  }
  return "unknown field \"" + std::string(path) + "\"" + didYouMean(likelyFields(dotted));
}

namespace {

const NumericField* findField(std::string_view path) {
  static const std::unordered_map<std::string_view, size_t> byPath = [] {
    std::unordered_map<std::string_view, size_t> map;
    const std::vector<NumericField>& fields = numericFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      map.emplace(fields[i].path, i);
    }
    return map;
  }();
  // The temporary string from dottedPath lives until the end of this statement, long enough for
  // the lookup by view.
  const auto it = byPath.find(dottedPath(path));
  return it == byPath.end() ? nullptr : &numericFields()[it->second];
}

}  // namespace

const NumericField& numericField(std::string_view path) {
  const NumericField* field = findField(path);
  if (field == nullptr) {
    throw UnknownFieldError(unknownFieldMessage(path));
  }
  return *field;
}

std::string outOfRangeMessage(std::string_view where, const std::string& value, int64_t lo,
                              int64_t hi) {
  std::string text = std::string(where) + ": " + value + " is out of range " + rangeText(lo, hi);
  // where may be something other than a field; then the message just goes without the hint. The
  // hint also stays out when the useful range is no narrower than lo..hi.
  const NumericField* field = findField(where);
  if (field != nullptr && (field->useful.min > lo || field->useful.max < hi)) {
    text += "; the useful range is " + rangeText(field->useful.min, field->useful.max);
  }
  return text;
}

std::string usefulRangeWarning(const NumericField& field, int64_t value) {
  const UsefulRange& u = field.useful;
  if (value >= u.min && value <= u.max) {
    return "";
  }
  // A tempo of 0 gives "tempo: 0 is beyond the useful range 1..32767; a stored 0 plays at 120, and
  // nothing below renders". A key of 110 has no text for above, so its warning ends after the
  // range.
  const char* effect = value < u.min ? u.below : u.above;
  return field.path + ": " + std::to_string(value) + " is beyond the useful range " +
         rangeText(u.min, u.max) + (*effect != 0 ? std::string("; ") + effect : "");
}

int32_t getField(const Preset& preset, std::string_view path) {
  // Only read through the target.
  const Target t = locate(const_cast<Preset&>(preset), path);
  // locate has thrown if nothing was found, so byte is set when the other two are null. All three
  // types fit in int32_t.
  return t.i16 != nullptr ? *t.i16 : t.u16 != nullptr ? *t.u16 : *t.byte;
}

void setField(Preset& preset, std::string_view path, int64_t value) {
  const Target t = locate(preset, path);
  const Range r = rangeOf(t.type());
  // Checked before store, so a refused value leaves the preset as it was. An unknown path is
  // reported ahead of a bad value.
  if (value < r.min || value > r.max) {
    throw outOfRange(path, std::to_string(value), t.type());
  }
  store(t, value);
}

void setField(Preset& preset, std::string_view path, double value) {
  const Target t = locate(preset, path);
  char text[32];
  // Seventeen significant digits tell any two doubles apart, and the longest such text, with sign
  // and exponent, fits in 32 bytes. Both refusals below quote it.
  std::snprintf(text, sizeof text, "%.17g", value);
  // Infinity equals its own trunc, so it needs the isfinite test.
  if (!std::isfinite(value) || value != std::trunc(value)) {
    throw FieldRangeError(std::string(path) + ": " + text + " is not an integer");
  }
  const Range r = rangeOf(t.type());
  // Compared as a double, before the cast: converting a double too large for int64_t is undefined.
  if (value < r.min || value > r.max) {
    throw outOfRange(path, text, t.type());
  }
  store(t, static_cast<int64_t>(value));
}

}  // namespace kv::presetio
