/*
 * Converts a preset image to JSON and back through one set of describe functions, which name the
 * record's fields for a visitor. Writer visits them to fill a JSON object, Reader to look the same
 * names up and store checked values, so a field added to a describe function is both written and
 * read. Nested objects and lists move the visitor's current position down and back up. Images of a
 * legacy version bypass the visitors and carry their body as one hex string.
 */
#include "preset_json.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "names.h"

namespace kv::tool {

namespace {

// The record's stored fields by name, in record order. `fill` is the value a
// missing entry takes; the writer trims to it and the reader starts from it.
template <typename V>
void describeGenerator(GeneratorSettings& g, const GeneratorSettings& f, V& v) {
  v.field("lfoDepth", g.lfoDepth, f.lfoDepth);
  v.field("width", g.width, f.width);
  v.field("tune", g.tune, f.tune);
  v.field("mixLevel", g.mixLevel, f.mixLevel);
  v.field("envDepth", g.envDepth, f.envDepth);
  v.field("off", g.off, f.off);
  v.field("addOctave", g.addOctave, f.addOctave);
  v.field("addUpper", g.addUpper, f.addUpper);
  v.field("detune", g.detune, f.detune);
  v.field("shape", g.shape, f.shape);
  // Texts and byte arrays pass no fill value: their missing tail is zeros in both directions.
  v.text("waveName", g.waveName);
  v.field("linkDepth", g.linkDepth, f.linkDepth);
  v.field("harmonicLevels", g.harmonicLevels, f.harmonicLevels);
  v.field("glide", g.glide, f.glide);
  v.field("genSpare", g.genSpare, f.genSpare);
}

template <typename V>
void describeEnvelope(EnvelopeSettings& e, const EnvelopeSettings& f, V& v) {
  v.field("times", e.times, f.times);
  v.field("levels", e.levels, f.levels);
  v.field("off", e.off, f.off);
  v.field("envSpare", e.envSpare, f.envSpare);
}

template <typename V>
void describeFilter(FilterSettings& s, const FilterSettings& f, V& v) {
  v.field("cutoff", s.cutoff, f.cutoff);
  v.field("envDepth", s.envDepth, f.envDepth);
  v.field("lfoDepth", s.lfoDepth, f.lfoDepth);
  v.field("resonance", s.resonance, f.resonance);
  v.field("lowLevel", s.lowLevel, f.lowLevel);
  v.field("bandLevel", s.bandLevel, f.bandLevel);
  v.field("highLevel", s.highLevel, f.highLevel);
  v.field("drive", s.drive, f.drive);
  v.field("twoStage", s.twoStage, f.twoStage);
  v.field("saturate", s.saturate, f.saturate);
  v.field("filtSpare0", s.filtSpare0, f.filtSpare0);
  v.field("slew", s.slew, f.slew);
  v.field("envOverridesLfo", s.envOverridesLfo, f.envOverridesLfo);
  v.field("outputLevel", s.outputLevel, f.outputLevel);
  v.field("fixedSecondDamping", s.fixedSecondDamping, f.fixedSecondDamping);
  v.field("filtSpare", s.filtSpare, f.filtSpare);
}

template <typename V>
void describeEffects(EffectSettings& s, const EffectSettings& f, V& v) {
  v.field("fxMix", s.fxMix, f.fxMix);
  v.field("fxLegacyBalance", s.fxLegacyBalance, f.fxLegacyBalance);
  v.field("fxDelay", s.fxDelay, f.fxDelay);
  v.field("fxFeedback", s.fxFeedback, f.fxFeedback);
  v.field("fxDepth", s.fxDepth, f.fxDepth);
  v.field("fxSweepRange", s.fxSweepRange, f.fxSweepRange);
  v.field("fxPeriod", s.fxPeriod, f.fxPeriod);
  v.field("fxSpread", s.fxSpread, f.fxSpread);
  v.field("fxFilterMix", s.fxFilterMix, f.fxFilterMix);
  v.field("fxResonance", s.fxResonance, f.fxResonance);
  v.field("fxFrequency", s.fxFrequency, f.fxFrequency);
  v.field("fxPanSweep", s.fxPanSweep, f.fxPanSweep);
  v.field("fxEchoPan", s.fxEchoPan, f.fxEchoPan);
  v.field("fxInvert", s.fxInvert, f.fxInvert);
  v.field("fxBypass", s.fxBypass, f.fxBypass);
  v.field("fxNotch", s.fxNotch, f.fxNotch);
  v.field("fxFilterType", s.fxFilterType, f.fxFilterType);
  v.field("fxSpare", s.fxSpare, f.fxSpare);
}

// sequenceOn and barCount are derived, not stored, and so not described.
template <typename V>
void describePreset(Preset& p, const Preset& f, V& v) {
  // These calls fix the JSON keys and the set of names the reader accepts. Renaming one makes
  // existing JSON files fail with an unknown key.
  v.text("comment", p.comment);
  // The same index picks the generator and its fill, so the defaults may differ from one list
  // entry to the next.
  v.list("generators", 4, [&](int i) { describeGenerator(p.generators[i], f.generators[i], v); });
  v.list("envelopes", 3, [&](int i) { describeEnvelope(p.envelopes[i], f.envelopes[i], v); });
  v.object("filter", [&] { describeFilter(p.filter, f.filter, v); });
  v.object("effects", [&] { describeEffects(p.effects, f.effects, v); });
  v.field("sequenceOff", p.sequenceOff, f.sequenceOff);
  v.field("notes", p.notes, f.notes);
  v.field("slide", p.slide, f.slide);
  v.field("accent", p.accent, f.accent);
  v.field("accentLevel", p.accentLevel, f.accentLevel);
  v.field("accentCutoff", p.accentCutoff, f.accentCutoff);
  v.field("followSequence", p.followSequence, f.followSequence);
  v.field("retriggerFilterEnv", p.retriggerFilterEnv, f.retriggerFilterEnv);
  v.field("retriggerAmpEnv", p.retriggerAmpEnv, f.retriggerAmpEnv);
  v.field("stepSpare", p.stepSpare, f.stepSpare);
  v.field("freeRunPhase", p.freeRunPhase, f.freeRunPhase);
  v.field("repeatCount", p.repeatCount, f.repeatCount);
  v.field("tailTicks", p.tailTicks, f.tailTicks);
  v.field("renderOptions", p.renderOptions, f.renderOptions);
  v.bytes("extraBytesA", p.extraBytesA);
  v.bytes("extraBytesB", p.extraBytesB);
  v.field("extraWord", p.extraWord, f.extraWord);
  v.bytes("extraLevels", p.extraLevels);
  v.bytes("extraBlock", p.extraBlock);
  v.field("key", p.key, f.key);
  v.field("filterMode", p.filterMode, f.filterMode);
  v.field("spareWord", p.spareWord, f.spareWord);
  v.field("doubleLength", p.doubleLength, f.doubleLength);
  v.field("smoothing", p.smoothing, f.smoothing);
  v.field("outputGain", p.outputGain, f.outputGain);
  v.field("tempo", p.tempo, f.tempo);
}

constexpr const char* kVersion = "version";
constexpr const char* kRevision = "revision";
constexpr const char* kLegacyBody = "legacyBody";

template <size_t N>
Json byteArray(const uint8_t (&a)[N]) {
  // Trailing zeros are dropped, as readBytes puts them back: {5, 0, 7, 0, 0} becomes [5, 0, 7],
  // and an all-zero array becomes [].
  size_t n = N;
  while (n > 0 && a[n - 1] == 0) {
    --n;
  }
  return Json(std::vector<int>(a, a + n));
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  // High half first, two digits to a byte: 0x3f gives "3f", and 5 gives "05".
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// The visitor that writes. `at` points to the object that receives the next field; object() and
// list() redirect it while their callback runs and must restore it before they store the result.
struct Writer {
  Json* at;

  // Single values are written even when they equal the fill; only arrays are shortened.
  void field(const char* name, const int16_t& x, const int16_t&) { (*at)[name] = x; }
  void field(const char* name, const uint16_t& x, const uint16_t&) { (*at)[name] = x; }
  template <size_t N>
  void field(const char* name, const int16_t (&a)[N], const int16_t (&fill)[N]) {
    // Only the tail equal to the fill goes. With notes, whose fill is -1, {60, -1, 62, -1, -1}
    // becomes [60, -1, 62], and a trailing 0 is kept because it differs from the fill.
    size_t n = N;
    while (n > 0 && a[n - 1] == fill[n - 1]) {
      --n;
    }
    (*at)[name] = std::vector<int16_t>(a, a + n);
  }
  template <size_t N>
  void bytes(const char* name, const uint8_t (&a)[N]) {
    (*at)[name] = byteArray(a);
  }
  // A string when the text is UTF-8 and only zeros follow its terminator;
  // otherwise every byte up to the last non-zero one.
  template <size_t N>
  void text(const char* name, const char (&a)[N]) {
    uint8_t raw[N];
    std::memcpy(raw, a, N);
    const uint8_t* stop = raw + N;
    const auto* end = static_cast<const uint8_t*>(std::memchr(raw, 0, N));
    // A null `end` means that no terminator exists within the N bytes. Bytes after the terminator,
    // or text that is not UTF-8, would be lost or rejected as a JSON string, so those cases fall
    // back to byte values.
    if (end != nullptr && std::all_of(end, stop, [](uint8_t b) { return b == 0; }) &&
        validUtf8(raw, static_cast<size_t>(end - raw))) {
      (*at)[name] = std::string(a, static_cast<size_t>(end - raw));
    } else {
      (*at)[name] = byteArray(raw);
    }
  }
  template <typename F>
  void object(const char* name, F fn) {
    Json inner = Json::object();
    Json* outer = at;
    at = &inner;
    fn();
    // `at` returns to the parent first, since the finished object is stored under the parent's
    // key.
    at = outer;
    (*at)[name] = std::move(inner);
  }
  template <typename F>
  void list(const char* name, int count, F fn) {
    Json items = Json::array();
    Json* outer = at;
    for (int i = 0; i < count; ++i) {
      Json inner = Json::object();
      // `at` refers to a local of this iteration, valid only until the object is moved into the
      // array; the line after the loop replaces it.
      at = &inner;
      fn(i);
      items.push_back(std::move(inner));
    }
    at = outer;
    (*at)[name] = std::move(items);
  }
};

const char* typeName(const Json& j) {
  // The library's type_name says "number" for integers and fractions alike, which would make
  // "expected an integer, got number" useless.
  if (j.is_number_float()) {
    return "a fraction";
  }
  return j.type_name();
}

// Returns j as an integer within lo..hi, both included, or throws with the path in `where`. A
// number written as 1.0 is a fraction to the parser and is refused too.
int64_t integer(const Json& j, const std::string& where, int64_t lo, int64_t hi) {
  if (!j.is_number_integer()) {
    throw InputError(where + ": expected an integer, got " + typeName(j));
  }
  // Values above the int64 maximum are caught before conversion: 18446744073709551615 would
  // otherwise turn into -1 and pass a range that includes -1.
  const bool tooLarge =
      j.is_number_unsigned() &&
      j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const int64_t v = tooLarge ? std::numeric_limits<int64_t>::max() : j.get<int64_t>();
  if (tooLarge || v < lo || v > hi) {
    throw InputError(where + ": " + j.dump() + " is out of range " + std::to_string(lo) + ".." +
                     std::to_string(hi));
  }
  return v;
}

// Checks a JSON object against the names described for it, so that a typing
// error in a key is reported instead of leaving the field at its default.
class Reader {
 public:
  // extraNames are the top-level keys that the caller handles itself; without them checkNames
  // would report those as unknown.
  Reader(const Json& root, std::set<std::string> extraNames)
      : at_(&root), names_(std::move(extraNames)) {}

  // Call it after the last top-level field. leave() checks nested objects, but the root is never
  // entered, so its keys are checked only here.
  void finish() { checkNames(); }

  // The fill is ignored: a missing key leaves x untouched, so the target must hold its defaults
  // before the reader runs.
  void field(const char* name, int16_t& x, const int16_t&) {
    if (const Json* j = find(name)) {
      x = static_cast<int16_t>(integer(*j, where(name), INT16_MIN, INT16_MAX));
    }
  }
  void field(const char* name, uint16_t& x, const uint16_t&) {
    if (const Json* j = find(name)) {
      x = static_cast<uint16_t>(integer(*j, where(name), 0, UINT16_MAX));
    }
  }
  template <size_t N>
  void field(const char* name, int16_t (&a)[N], const int16_t (&)[N]) {
    if (const Json* j = find(name)) {
      const Json& items = arrayOf(*j, name, N);
      // A short array sets only its first entries and the others keep the value already in the
      // target. [60, 62] for notes leaves -1 from the third entry on.
      for (size_t i = 0; i < items.size(); ++i) {
        a[i] = static_cast<int16_t>(integer(items[i], element(name, i), INT16_MIN, INT16_MAX));
      }
    }
  }
  template <size_t N>
  void bytes(const char* name, uint8_t (&a)[N]) {
    if (const Json* j = find(name)) {
      readBytes(*j, name, a, N);
    }
  }
  template <size_t N>
  void text(const char* name, char (&a)[N]) {
    const Json* j = find(name);
    if (j == nullptr) {
      return;
    }
    uint8_t raw[N] = {};
    if (j->is_string()) {
      const std::string& s = j->get_ref<const std::string&>();
      // One byte is kept for the terminator: a field of 16 bytes takes at most 15 bytes of text,
      // counted in bytes rather than characters.
      if (s.size() >= N) {
        throw InputError(where(name) + ": the text has " + std::to_string(s.size()) +
                         " bytes; at most " + std::to_string(N - 1) + " fit");
      }
      std::memcpy(raw, s.data(), s.size());
    } else {
      // The array form may use all N bytes, so a field without a terminator survives the round
      // trip.
      readBytes(*j, name, raw, N);
    }
    // The copy comes last, so the target is unchanged if the input is rejected.
    std::memcpy(a, raw, N);
  }
  template <typename F>
  void object(const char* name, F fn) {
    // Without the key fn does not run, and the whole group keeps its defaults.
    const Json* j = find(name);
    if (j == nullptr) {
      return;
    }
    if (!j->is_object()) {
      throw InputError(where(name) + ": expected an object, got " + typeName(*j));
    }
    enter(*j, where(name));
    fn();
    leave();
  }
  template <typename F>
  void list(const char* name, int count, F fn) {
    const Json* j = find(name);
    if (j == nullptr) {
      return;
    }
    const Json& items = arrayOf(*j, name, static_cast<size_t>(count));
    // The list may be shorter than `count`; the entries beyond it are not visited and keep their
    // defaults.
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_object()) {
        throw InputError(element(name, i) + ": expected an object, got " + typeName(items[i]));
      }
      enter(items[i], element(name, i));
      fn(static_cast<int>(i));
      leave();
    }
  }

 private:
  // What enter() sets aside for the parent object and leave() restores.
  struct Level {
    const Json* object;
    std::string path;
    std::set<std::string> names;
  };

  const Json* find(const char* name) {
    // Recorded even when the key is absent; the set holds what has been asked for, and checkNames
    // compares the object's keys with it.
    names_.insert(name);
    auto it = at_->find(name);
    return it == at_->end() ? nullptr : &*it;
  }
  std::string where(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
  std::string element(const char* name, size_t i) const {
    return where(name) + "[" + std::to_string(i) + "]";
  }
  // Returns j itself once it is known to be an array of at most `most` entries, so callers can
  // index their target without another bounds check.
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
    // Clears the whole target first, so that a shortened array means zeros at the end whatever the
    // target held.
    std::memset(a, 0, n);
    for (size_t i = 0; i < items.size(); ++i) {
      a[i] = static_cast<uint8_t>(integer(items[i], element(name, i), 0, 255));
    }
  }
  // Meaningful only after every field of the current object has been asked for; earlier, valid
  // keys would count as unknown.
  void checkNames() const {
    for (const auto& [key, value] : at_->items()) {
      if (names_.count(key) == 0) {
        throw InputError("unknown key \"" + (path_.empty() ? key : path_ + "." + key) + "\"");
      }
    }
  }
  void enter(const Json& j, std::string path) {
    // The parent's path and names are moved away, so both members are set anew below. Clearing
    // names_ also matters because a moved-from set has no guaranteed content.
    stack_.push_back({at_, std::move(path_), std::move(names_)});
    at_ = &j;
    path_ = std::move(path);
    names_.clear();
  }
  void leave() {
    // Checked while path_ and names_ still describe the inner object; after the restore the wrong
    // keys would be compared.
    checkNames();
    Level& up = stack_.back();
    at_ = up.object;
    path_ = std::move(up.path);
    names_ = std::move(up.names);
    // `up` refers into the stack, so the entry is popped only after its contents are moved out.
    stack_.pop_back();
  }

  const Json* at_;
  std::string path_;
  std::set<std::string> names_;
  std::vector<Level> stack_;
};

// The inverse of hex(), except that capital digits are accepted as well. An empty string gives an
// empty body.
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
  if (s.size() % 2 != 0) {
    throw InputError(std::string(kLegacyBody) + ": an odd number of hex digits");
  }
  std::vector<uint8_t> bytes(s.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The first digit of a pair is the high half: "3f" is 3 * 16 + 15 = 63.
    bytes[i] = static_cast<uint8_t>(digit(s[2 * i]) * 16 + digit(s[2 * i + 1]));
  }
  return bytes;
}

}  // namespace

// The defaults shared by both directions: the writer trims arrays against them and the reader
// starts from them. Changing one changes what a shortened array or an omitted key means in
// existing JSON.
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
  // A copy, because the describe functions take the record by non-const reference to serve the
  // reader too.
  Preset record = image.record;
  const PresetImage fill = fillImage();
  Writer writer{&json};
  describePreset(record, fill.record, writer);
  return json;
}

PresetImage jsonToImage(const Json& json) {
  if (!json.is_object()) {
    throw InputError(std::string("expected a JSON object at the top, got ") + typeName(json));
  }
  PresetImage image = fillImage();
  // An absent header word takes the given default; a present one must fit 16 bits. Both are read
  // ahead of the record because the version decides which form the rest must have.
  auto headerWord = [&](const char* name, int16_t missing) {
    auto it = json.find(name);
    return it == json.end() ? missing
                            : static_cast<int16_t>(integer(*it, name, INT16_MIN, INT16_MAX));
  };
  image.version = headerWord(kVersion, kCurrentVersion);
  image.revision = headerWord(kRevision, kCurrentRevision);
  if (image.version > kCurrentVersion) {
    throw InputError("version " + std::to_string(image.version) +
                     " is newer than the library reads (" + std::to_string(kCurrentVersion) + ")");
  }
  if (isLegacy(image.version)) {
    // This branch never reaches Reader, so unexpected keys are rejected here.
    for (const auto& [key, value] : json.items()) {
      if (key != kVersion && key != kRevision && key != kLegacyBody) {
        throw InputError("\"" + key + "\": a file of the older version " +
                         std::to_string(image.version) + " holds only \"" + kLegacyBody + "\"");
      }
    }
    // The check must come first: operator[] on a const Json requires the key to exist.
    if (json.contains(kLegacyBody)) {
      image.legacyBody = unhex(json[kLegacyBody]);
    }
    return image;
  }
  // Reader would call this key merely unknown; testing it here gives a message that says where it
  // belongs.
  if (json.contains(kLegacyBody)) {
    throw InputError(std::string("\"") + kLegacyBody +
                     "\" belongs only to files of version 0 or 1");
  }
  const PresetImage fill = fillImage();
  Reader reader(json, {kVersion, kRevision});
  describePreset(image.record, fill.record, reader);
  reader.finish();
  const char* comment = image.record.comment;
  // Looks at the whole block, so bytes given after a terminator count as a comment as well.
  if (image.revision <= 0 &&
      std::any_of(comment, comment + sizeof image.record.comment, [](char c) { return c != 0; })) {
    throw InputError("comment: a file of revision " + std::to_string(image.revision) +
                     " has no comment block; use revision 1 or above to keep it");
  }
  // sequenceOn has no JSON key, so it is computed once the fields have been read.
  image.record.deriveSequenceOn();
  return image;
}

Json parseJson(const std::string& text) {
  try {
    // The two flags are for throwing on errors and for skipping comments in the text.
    return Json::parse(text, nullptr, true, true);
  } catch (const Json::exception& e) {
    // parse_error, and out_of_range for a number beyond double's range.
    std::string what = e.what();
    // The library's messages start with a tag such as "[json.exception.parse_error.101] "; the
    // text after the first "] " is kept.
    const size_t bracket = what.find("] ");
    throw InputError("malformed JSON: " +
                     (bracket == std::string::npos ? what : what.substr(bracket + 2)));
  }
}

}  // namespace kv::tool
