/*
 * Turns a preset image into a JSON object and back by walking the record through the layout
 * module, with one visitor for each direction. Going out, Writer compares number arrays with an
 * encoded fill record and drops the matching tail; coming in, Reader writes what the JSON names
 * over an image that starts from the same fill. Both directions rest on fillImage(), so changing
 * it changes what a shortened array means. Images of older versions bypass both visitors and carry
 * their body as one hex string.
 */
#include "presetio/preset_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "preset/preset_layout.h"
#include "presetio/nearest_names.h"
#include "presetio/preset_fields.h"
#include "presetio/utf8.h"

namespace kv::presetio {

namespace {

constexpr const char* kVersion = "version";
constexpr const char* kRevision = "revision";
constexpr const char* kLegacyBody = "legacyBody";

// Drops zeros at the end only: {5, 0, 7, 0, 0} becomes [5, 0, 7], and an array of zeros becomes
// []. Reader::readBytes() puts the zeros back.
template <size_t N>
Json byteArray(const uint8_t (&a)[N]) {
  size_t n = N;
  while (n > 0 && a[n - 1] == 0) {
    --n;
  }
  return Json(std::vector<int>(a, a + n));
}

// Two lowercase digits for each byte, high half first: 63 gives "3f".
std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Walks the record; `fill` walks the fill record in step, so that every
// field meets the value a missing entry takes.
struct Writer {
  // The object that takes the next field; the sub-record overloads redirect it while they walk and
  // then put it back.
  Json* at;
  layout::Decoder fill;

  // A single value is written even when it equals the fill. Reading into `unused` moves `fill`
  // past this field; without that, a later array would be compared with the wrong bytes.
  void operator()(const char* name, const int16_t& x) {
    int16_t unused = 0;
    fill(name, unused);
    (*at)[name] = x;
  }
  void operator()(const char* name, const uint16_t& x) {
    uint16_t unused = 0;
    fill(name, unused);
    (*at)[name] = x;
  }
  template <size_t N>
  void operator()(const char* name, const int16_t (&a)[N]) {
    int16_t f[N] = {};
    fill(name, f);
    // Cuts the tail that equals the fill, not the tail of zeros: `notes` holding 5, 0 and then
    // only -1 is written as [5, 0].
    size_t n = N;
    while (n > 0 && a[n - 1] == f[n - 1]) {
      --n;
    }
    (*at)[name] = std::vector<int16_t>(a, a + n);
  }
  template <size_t N>
  void operator()(const char* name, const uint8_t (&a)[N]) {
    uint8_t unused[N] = {};
    fill(name, unused);
    (*at)[name] = byteArray(a);
  }
  // A string when the text is UTF-8 and only zeros follow its terminator;
  // otherwise every byte up to the last non-zero one.
  template <size_t N>
  void operator()(const char* name, const char (&a)[N]) {
    uint8_t raw[N] = {};
    fill(name, raw);
    std::memcpy(raw, a, N);
    const uint8_t* stop = raw + N;
    const auto* end = static_cast<const uint8_t*>(std::memchr(raw, 0, N));
    // A string cannot carry bytes that follow the terminator, as the reader zeroes everything
    // after the text, and nlohmann-json's dump() throws by default on text that is not UTF-8. A
    // field of zeros gives an empty string.
    if (end != nullptr && std::all_of(end, stop, [](uint8_t b) { return b == 0; }) &&
        validUtf8(raw, static_cast<size_t>(end - raw))) {
      (*at)[name] = std::string(a, static_cast<size_t>(end - raw));
    } else {
      (*at)[name] = byteArray(raw);
    }
  }
  template <layout::SubRecord R>
  void operator()(const char* name, const R& r) {
    // The nested fields gather in a local object; `at` has to point to the outer one again before
    // the result is attached under `name`.
    Json* outer = at;
    Json inner = Json::object();
    at = &inner;
    layout::fields(r, *this);
    at = outer;
    (*at)[name] = std::move(inner);
  }
  template <layout::SubRecord R, size_t N>
  void operator()(const char* name, const R (&records)[N]) {
    Json* outer = at;
    Json items = Json::array();
    for (const R& r : records) {
      Json inner = Json::object();
      at = &inner;
      layout::fields(r, *this);
      items.push_back(std::move(inner));
    }
    at = outer;
    (*at)[name] = std::move(items);
  }
};

// The body's top-level fields in the record's declaration order, which the
// JSON form keeps (the file stores them in another).
const std::vector<const char*>& recordOrder() {
  static const std::vector<const char*> names = [] {
    const Preset p;
    std::vector<std::pair<const void*, const char*>> places;
    auto collect = [&](const char* name, const auto& field) { places.emplace_back(&field, name); };
    layout::body(p, collect);
    // Within one Preset, members declared later lie at higher addresses, so sorting by address
    // gives the declaration order. std::less is guaranteed to order any two pointers, which a
    // plain < is not.
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) {
      return std::less<const void*>()(a.first, b.first);
    });
    std::vector<const char*> out;
    for (const auto& place : places) {
      out.push_back(place.second);
    }
    return out;
  }();
  return names;
}

// For error messages. The library says "number" for every number, so 2.5 is told apart here as "a
// fraction", while 2.0 stays "number".
const char* typeName(const Json& j) {
  if (j.is_number_float()) {
    const double v = j.get<double>();
    return v == std::trunc(v) ? "number" : "a fraction";
  }
  return j.type_name();
}

// Checks a JSON object against the names described for it, so that a typing
// error in a key is reported instead of leaving the field at its default.
class Reader {
 public:
  // `extraNames` are top-level keys the caller handles itself, which finish() must not report. The
  // reader keeps a pointer to `root`, so the JSON has to outlive it.
  Reader(const Json& root, std::set<std::string> extraNames)
      : at_(&root), names_(std::move(extraNames)) {}

  // Call it after the whole record has been visited; before that, `names_` lacks the later fields
  // and their keys would be refused.
  void finish() { checkNames(); }

  void operator()(const char* name, int16_t& x) {
    if (const Json* j = find(name)) {
      x = static_cast<int16_t>(integerIn(*j, where(name), INT16_MIN, INT16_MAX));
    }
  }
  void operator()(const char* name, uint16_t& x) {
    if (const Json* j = find(name)) {
      x = static_cast<uint16_t>(integerIn(*j, where(name), 0, UINT16_MAX));
    }
  }
  template <size_t N>
  void operator()(const char* name, int16_t (&a)[N]) {
    if (const Json* j = find(name)) {
      const Json& items = arrayOf(*j, name, N);
      // Entries past the end of the list keep what `a` held: [5, 7] for `notes` leaves -1 in the
      // rest.
      for (size_t i = 0; i < items.size(); ++i) {
        a[i] = static_cast<int16_t>(integerIn(items[i], element(name, i), INT16_MIN, INT16_MAX));
      }
    }
  }
  template <size_t N>
  void operator()(const char* name, uint8_t (&a)[N]) {
    if (const Json* j = find(name)) {
      readBytes(*j, name, a, N);
    }
  }
  template <size_t N>
  void operator()(const char* name, char (&a)[N]) {
    const Json* j = find(name);
    if (j == nullptr) {
      return;
    }
    uint8_t raw[N] = {};
    if (j->is_string()) {
      const std::string& s = j->get_ref<const std::string&>();
      // Counts bytes, not characters, and keeps one for the terminator. The array form below may
      // use all N, which is how a text without a terminator comes back.
      if (s.size() >= N) {
        throw InputError(where(name) + ": the text has " + std::to_string(s.size()) +
                         " bytes; at most " + std::to_string(N - 1) + " fit");
      }
      std::memcpy(raw, s.data(), s.size());
    } else {
      readBytes(*j, name, raw, N);
    }
    std::memcpy(a, raw, N);
  }
  template <layout::SubRecord R>
  void operator()(const char* name, R& r) {
    const Json* j = find(name);
    if (j == nullptr) {
      return;
    }
    if (!j->is_object()) {
      throw InputError(where(name) + ": expected an object, got " + typeName(*j));
    }
    enter(*j, where(name));
    layout::fields(r, *this);
    leave();
  }
  template <layout::SubRecord R, size_t N>
  void operator()(const char* name, R (&records)[N]) {
    const Json* j = find(name);
    if (j == nullptr) {
      return;
    }
    const Json& items = arrayOf(*j, name, N);
    // Records past the end of the list, and fields left out of a listed record, keep their fill
    // values.
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_object()) {
        throw InputError(element(name, i) + ": expected an object, got " + typeName(items[i]));
      }
      enter(items[i], element(name, i));
      layout::fields(records[i], *this);
      leave();
    }
  }

 private:
  struct Level {
    const Json* object;
    std::string path;
    std::set<std::string> names;
  };

  // Records each name asked for, present or not, so that `names_` grows into the list of valid
  // keys for the current object.
  const Json* find(const char* name) {
    names_.insert(name);
    auto it = at_->find(name);
    return it == at_->end() ? nullptr : &*it;
  }
  std::string where(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
  std::string element(const char* name, size_t i) const {
    return where(name) + "[" + std::to_string(i) + "]";
  }
  const Json& arrayOf(const Json& j, const char* name, size_t most) const {
    if (!j.is_array()) {
      throw InputError(where(name) + ": expected an array, got " + typeName(j));
    }
    if (j.size() > most) {
      throw InputError(where(name) + ": has " + std::to_string(j.size()) + " entries; at most " +
                       std::to_string(most));
    }
    return j;
  }
  void readBytes(const Json& j, const char* name, uint8_t* a, size_t n) const {
    if (!j.is_array()) {
      throw InputError(where(name) + ": expected an array of byte values, got " + typeName(j));
    }
    const Json& items = arrayOf(j, name, n);
    // Unlike an int16_t array, a byte array replaces the whole field: entries left out become 0,
    // whatever the field held before. This matches the zeros that byteArray() cuts.
    std::memset(a, 0, n);
    for (size_t i = 0; i < items.size(); ++i) {
      a[i] = static_cast<uint8_t>(integerIn(items[i], element(name, i), 0, 255));
    }
  }
  // Throws at the first unknown key. Suggestions are matched on full paths such as
  // `filter.cutoff`, the form the message shows.
  void checkNames() const {
    for (const auto& [key, value] : at_->items()) {
      if (names_.count(key) == 0) {
        std::vector<std::string> known;
        for (const std::string& name : names_) {
          known.push_back(where(name.c_str()));
        }
        throw InputError("unknown key \"" + where(key.c_str()) + "\"" +
                         didYouMean(nearestNames(where(key.c_str()), known)));
      }
    }
  }
  // Saves the outer object's state and starts an empty name list for `j`. Each call needs a
  // matching leave().
  void enter(const Json& j, std::string path) {
    stack_.push_back({at_, std::move(path_), std::move(names_)});
    at_ = &j;
    path_ = std::move(path);
    names_.clear();
  }
  void leave() {
    // Has to run before the restore, while `at_`, `path_` and `names_` still describe the inner
    // object.
    checkNames();
    Level& up = stack_.back();
    at_ = up.object;
    path_ = std::move(up.path);
    names_ = std::move(up.names);
    stack_.pop_back();
  }

  const Json* at_;
  std::string path_;
  std::set<std::string> names_;
  std::vector<Level> stack_;
};

std::vector<uint8_t> unhex(const Json& j) {
  if (!j.is_string()) {
    throw InputError(std::string(kLegacyBody) + ": expected a string of hex digits, got " +
                     typeName(j));
  }
  const std::string& s = j.get_ref<const std::string&>();
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw InputError(std::string(kLegacyBody) + ": '" + std::string(1, c) + "' is not a hex digit");
  };
  // Without this check the halved size below would silently drop the last digit.
  if (s.size() % 2 != 0) {
    throw InputError(std::string(kLegacyBody) + ": an odd number of hex digits");
  }
  std::vector<uint8_t> bytes(s.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // "3f" gives 3 * 16 + 15 = 63; capitals are accepted too.
    bytes[i] = static_cast<uint8_t>(digit(s[2 * i]) * 16 + digit(s[2 * i + 1]));
  }
  return bytes;
}

}  // namespace

int64_t integerIn(const Json& j, const std::string& where, int64_t lo, int64_t hi) {
  const auto outOfRange = [&] {
    // A whole number shows without the fraction JSON gives it (1e5: 100000).
    std::string text = j.dump();
    // Below 1e21 there are at most 21 digits, so the text fits `digits` with its sign and
    // terminator. Larger values keep the notation of dump().
    if (j.is_number_float() && std::fabs(j.get<double>()) < 1e21) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.0f", j.get<double>());
      text = digits;
    }
    return InputError(outOfRangeMessage(where, text, lo, hi));
  };
  if (j.is_number_float()) {
    // Whole values written as 1e3 or 2.0; a large integer beyond 64 bits
    // arrives here too.
    const double v = j.get<double>();
    if (v != std::trunc(v)) {
      throw InputError(where + ": expected an integer, got a fraction");
    }
    // Checked before the cast, because converting a double that int64_t cannot hold is undefined
    // behaviour.
    if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi))) {
      throw outOfRange();
    }
    return static_cast<int64_t>(v);
  }
  if (!j.is_number_integer()) {
    throw InputError(where + ": expected an integer, got " + typeName(j));
  }
  // A plain conversion would wrap such a value, so that 18446744073709551615 would read as -1 and
  // could pass the range check.
  const bool tooLarge =
      j.is_number_unsigned() &&
      j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const int64_t v = tooLarge ? std::numeric_limits<int64_t>::max() : j.get<int64_t>();
  if (tooLarge || v < lo || v > hi) {
    throw outOfRange();
  }
  return v;
}

PresetImage fillImage() {
  PresetImage image;
  std::fill(std::begin(image.record.notes), std::end(image.record.notes), int16_t{-1});
  image.record.tempo = 120;
  return image;
}

Json imageToJson(const PresetImage& image) {
  Json json = Json::object();
  json[kVersion] = image.version;
  json[kRevision] = image.revision;
  if (isLegacy(image.version)) {
    json[kLegacyBody] = hex(image.legacyBody);
    return json;
  }
  // The same layout::body() walk encodes the fill and drives Writer, which keeps the two in step.
  // Writer's decoder reads from `fill` by pointer, so the vector must stay alive and unchanged
  // during the walk.
  const PresetImage filled = fillImage();
  std::vector<uint8_t> fill;
  layout::Encoder encoder{fill};
  layout::body(filled.record, encoder);
  Json fields = Json::object();
  Writer writer{&fields, {fill.data(), fill.data() + fill.size()}};
  layout::body(image.record, writer);
  // ordered_json keeps insertion order, so this loop fixes the order of the keys after version and
  // revision.
  for (const char* name : recordOrder()) {
    json[name] = std::move(fields[name]);
  }
  return json;
}

PresetImage jsonToImage(const Json& json) {
  if (!json.is_object()) {
    throw InputError(std::string("expected a JSON object at the top, got ") + typeName(json));
  }
  PresetImage image = fillImage();
  auto headerWord = [&](const char* name, int16_t missing) {
    auto it = json.find(name);
    return it == json.end() ? missing
                            : static_cast<int16_t>(integerIn(*it, name, INT16_MIN, INT16_MAX));
  };
  // The header words are read first, since the version decides which other keys are allowed.
  image.version = headerWord(kVersion, kCurrentVersion);
  image.revision = headerWord(kRevision, kCurrentRevision);
  if (image.version > kCurrentVersion) {
    throw InputError("version " + std::to_string(image.version) +
                     " is newer than the library reads (" + std::to_string(kCurrentVersion) + ")");
  }
  if (isLegacy(image.version)) {
    for (const auto& [key, value] : json.items()) {
      if (key != kVersion && key != kRevision && key != kLegacyBody) {
        throw InputError("\"" + key + "\": a file of the older version " +
                         std::to_string(image.version) + " holds only \"" + kLegacyBody + "\"");
      }
    }
    // Without the key the body stays empty.
    if (json.contains(kLegacyBody)) {
      image.legacyBody = unhex(json[kLegacyBody]);
    }
    return image;
  }
  // Caught here because Reader would report it merely as an unknown key.
  if (json.contains(kLegacyBody)) {
    throw InputError(std::string("\"") + kLegacyBody +
                     "\" belongs only to files of version 0 or 1");
  }
  Reader reader(json, {kVersion, kRevision});
  layout::body(image.record, reader);
  reader.finish();
  const char* comment = image.record.comment;
  // Refused because the text would have no place in the stored file. A comment of zeros passes.
  if (image.revision <= 0 &&
      std::any_of(comment, comment + sizeof image.record.comment, [](char c) { return c != 0; })) {
    throw InputError("comment: a file of revision " + std::to_string(image.revision) +
                     " has no comment block; use revision 1 or above to keep it");
  }
  // Runs once the fields are in place; older versions have returned by now.
  image.record.deriveSequenceOn();
  return image;
}

Json parseJson(const std::string& text) {
  try {
    // The last two arguments make errors throw and let comments through.
    return Json::parse(text, nullptr, true, true);
  } catch (const Json::exception& e) {
    // parse_error, and out_of_range for a number beyond double's range.
    std::string what = e.what();
    // The library starts its messages with a tag like "[json.exception.parse_error.101] ", which
    // is cut off for the user.
    const size_t bracket = what.find("] ");
    throw InputError("malformed JSON: " +
                     (bracket == std::string::npos ? what : what.substr(bracket + 2)));
  }
}

}  // namespace kv::presetio
