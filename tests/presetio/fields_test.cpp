// Numeric fields by path: every path reaches its own stored field, the
// values a field cannot hold are refused, unknown paths are told apart.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "presetio/preset_fields.h"
#include "presetio/presetio.h"

namespace {

using namespace kv::presetio;

TEST(PresetFields, EveryPathReachesOneStoredFieldOfItsOwn) {
  const std::vector<NumericField>& fields = numericFields();
  // Every pass starts from a new default preset, so one image of the defaults serves as the
  // baseline for all fields.
  const std::vector<uint8_t> before = kv::Preset().fileImage(2, 15);
  std::set<size_t> changed;
  for (const NumericField& f : fields) {
    // For Int16, min + max is -1, so a cutoff of 64 (0x0040) becomes -65 (0xffbf). For Uint16 and
    // Byte the sum is 65535 or 255, which inverts the bits in the same way and always stays in
    // range.
    kv::Preset p;
    // Every bit flipped, so that each of the field's bytes changes.
    const int32_t value = f.min + f.max - getField(p, f.path);
    // setField also has a form taking a double, so the argument's type selects the integer one.
    setField(p, f.path, int64_t{value});
    EXPECT_EQ(getField(p, f.path), value) << f.path;
    // Exactly the field's own bytes change, and no other path shares them.
    const std::vector<uint8_t> after = p.fileImage(2, 15);
    size_t differing = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] != before[i]) {
        ++differing;
        // The set lives across all fields, and insert reports false for a byte that an earlier
        // field already changed, which exposes two paths sharing storage.
        EXPECT_TRUE(changed.insert(i).second) << f.path << " shares byte " << i;
      }
    }
    EXPECT_EQ(differing, f.type == FieldType::Byte ? 1u : 2u) << f.path;
  }
  // Every stored byte but the two texts' is some field's.
  const size_t textBytes = 512 + 4 * 200;
  // 6754 is the full file of 6763 bytes less the 9 before the first generator. Taking off the
  // 512-byte comment and four 200-byte wave names leaves 5442 bytes that the fields must cover
  // exactly. A stored number missing from the list makes the count fall short.
  EXPECT_EQ(changed.size(), 6754u - textBytes);
}

TEST(PresetFields, PathsTypesAndRanges) {
  struct Case {
    const char* path;
    FieldType type;
    int32_t min;
    int32_t max;
  };
  const Case cases[] = {
      {"filter.cutoff", FieldType::Int16, -32768, 32767},
      {"generators.0.tune", FieldType::Int16, -32768, 32767},
      {"generators.3.harmonicLevels.15", FieldType::Int16, -32768, 32767},
      {"envelopes.2.times.299", FieldType::Int16, -32768, 32767},
      {"notes.4", FieldType::Int16, -32768, 32767},
      {"renderOptions", FieldType::Uint16, 0, 65535},
      {"extraBlock.27", FieldType::Byte, 0, 255},
  };
  for (const Case& c : cases) {
    const NumericField& f = numericField(c.path);
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.type, c.type) << c.path;
    EXPECT_EQ(f.min, c.min) << c.path;
    EXPECT_EQ(f.max, c.max) << c.path;
  }
  // The first and last entries pin the ends of the list: it starts with the first generator's
  // first field and ends with the last byte before the comment.
  EXPECT_EQ(numericFields().front().path, "generators.0.lfoDepth");
  EXPECT_EQ(numericFields().back().path, "extraBlock.27");
}

TEST(PresetFields, UsefulRangesLieWithinTheStoredOnes) {
  struct Case {
    const char* path;
    int32_t min;
    int32_t max;
  };
  // Some useful ranges narrow only one side: notes keep the stored minimum but stop at 72, and
  // tempo excludes 0 and below. Fields such as tune keep the whole stored range.
  const Case cases[] = {
      {"filter.cutoff", 0, 255},
      {"filter.slew", 0, 100},
      {"envelopes.2.levels.299", 0, 255},
      {"envelopes.0.times.0", 0, 32767},
      {"generators.3.width", 0, 100},
      {"effects.fxFrequency", 0, 100},
      {"notes.127", -32768, 72},
      {"key", 0, 108},
      {"tempo", 1, 32767},
      {"renderOptions", 0, 65535},
      {"generators.0.tune", -32768, 32767},
  };
  for (const Case& c : cases) {
    const NumericField& f = numericField(c.path);
    EXPECT_EQ(f.useful.min, c.min) << c.path;
    EXPECT_EQ(f.useful.max, c.max) << c.path;
  }
  // The table above samples a few paths; this loop holds every field to the order min, useful.min,
  // useful.max, max, so no useful value can be one that setField refuses.
  for (const NumericField& f : numericFields()) {
    EXPECT_TRUE(f.min <= f.useful.min && f.useful.min <= f.useful.max && f.useful.max <= f.max)
        << f.path;
  }
}

// Storing and warning are separate steps: setField keeps the value unchanged, and
// usefulRangeWarning gives the text, empty when the value is inside. Both ends are inclusive, so
// cutoff 0 and 255 pass silently while -1 and 300 do not.
TEST(PresetFields, ValuesBeyondTheUsefulRangeAreKeptWithAWarning) {
  struct Case {
    const char* path;
    int64_t value;
    const char* warning;
  };
  const Case cases[] = {
      {"filter.cutoff", 300,
       "filter.cutoff: 300 is beyond the useful range 0..255; the voice filter clamps it"},
      {"filter.cutoff", -1,
       "filter.cutoff: -1 is beyond the useful range 0..255; the voice filter clamps it"},
      {"filter.cutoff", 255, ""},
      {"filter.cutoff", 0, ""},
      {"envelopes.1.times.4", -3,
       "envelopes.1.times.4: -3 is beyond the useful range 0..32767; a negative time counts as "
       "0"},
      {"envelopes.1.levels.4", 256,
       "envelopes.1.levels.4: 256 is beyond the useful range 0..255; only its low byte counts"},
      {"filter.resonance", 300, "filter.resonance: 300 is beyond the useful range 0..255"},
      {"notes.5", -1, ""},
      {"notes.5", 73,
       "notes.5: 73 is beyond the useful range -32768..72; with a key above 0 the sequence "
       "folds it into 61..72 (C#5 to C6)"},
      {"generators.0.tune", -32768, ""},
  };
  for (const Case& c : cases) {
    kv::Preset p;
    setField(p, c.path, c.value);
    EXPECT_EQ(getField(p, c.path), c.value) << c.path;
    EXPECT_EQ(usefulRangeWarning(numericField(c.path), c.value), c.warning) << c.path;
  }
}

// The cutoff, tune and note come from the defaults, the other two are set directly. -7 must keep
// its sign and 65535 must not turn into -1, so the result has to be wider than 16 bits.
TEST(PresetFields, ReadsTheRecordsValues) {
  kv::Preset p;
  p.envelopes[1].times[3] = -7;
  p.renderOptions = 65535;
  EXPECT_EQ(getField(p, "filter.cutoff"), 64);
  EXPECT_EQ(getField(p, "generators.3.tune"), 12);
  EXPECT_EQ(getField(p, "notes.11"), -1);
  EXPECT_EQ(getField(p, "envelopes.1.times.3"), -7);
  EXPECT_EQ(getField(p, "renderOptions"), 65535);
}

TEST(PresetFields, UnknownPathsAreRefused) {
  // Besides misspelt and incomplete paths, the list has indexes past the end or not written
  // plainly (00, +1, -1), an index on a single value, stray dots, and names such as comment,
  // waveName and sequenceOn that exist in the record but are not numeric fields.
  for (const char* path : {"",
                           "filter",
                           "filter.",
                           "filter.cutof",
                           "cutoff",
                           "generators.4.tune",
                           "generators.0",
                           "generators.tune",
                           "generators.00.tune",
                           "generators.+1.tune",
                           "notes.128",
                           "notes",
                           "notes.-1",
                           "notes.4.1",
                           "tempo.0",
                           "comment",
                           "generators.0.waveName",
                           "version",
                           "sequenceOn",
                           "barCount",
                           ".tempo",
                           "tempo."}) {
    kv::Preset p;
    EXPECT_THROW(getField(p, path), UnknownFieldError) << path;
    // The value 1 would suit most fields, so the path alone must cause the refusal, in both the
    // integer and the double form.
    EXPECT_THROW(setField(p, path, int64_t{1}), UnknownFieldError) << path;
    EXPECT_THROW(setField(p, path, 1.0), UnknownFieldError) << path;
    EXPECT_THROW(numericField(path), UnknownFieldError) << path;
  }
}

TEST(PresetFields, PathsTakeIndexesInBracketsToo) {
  kv::Preset p;
  setField(p, "notes[3]", int64_t{40});
  setField(p, "generators[1].harmonicLevels[15]", int64_t{9});
  setField(p, "envelopes[2].times.7", int64_t{-3});
  EXPECT_EQ(p.notes[3], 40);
  EXPECT_EQ(p.generators[1].harmonicLevels[15], 9);
  EXPECT_EQ(p.envelopes[2].times[7], -3);
  EXPECT_EQ(getField(p, "notes[3]"), getField(p, "notes.3"));
  // The addresses are compared, not the contents: both spellings must lead to the same entry of
  // the field list.
  EXPECT_EQ(&numericField("generators[1].harmonicLevels[15]"),
            &numericField("generators.1.harmonicLevels.15"));
  EXPECT_EQ(dottedPath("envelopes[2].times[7]"), "envelopes.2.times.7");
  // Each of these breaks one rule of the bracket form: a missing or extra bracket, an empty or
  // non-decimal index, a leading zero, no name before the bracket, a dot before it or none after
  // it, or an index past the end.
  for (const char* path :
       {"notes[", "notes[]", "notes[3", "notes[3]x", "[3]", "notes.[3]", "notes[3]]", "notes[a]",
        "notes[03]", "notes[-1]", "notes]3[", "generators[0]tune", "notes[128]"}) {
    EXPECT_THROW(getField(p, path), UnknownFieldError) << path;
    EXPECT_THROW(numericField(path), UnknownFieldError) << path;
  }
}

TEST(PresetFields, UnknownPathsGetTheNearestNamesOrTheEntriesThereAre) {
  struct Case {
    const char* path;
    const char* message;
  };
  // Close names are suggested in dotted form, at most three here although four generators have a
  // tune, and xyz gets none. An index past the end gets the valid entries instead. The 20-digit
  // index exceeds 64 bits, so it must be reported without being wrapped into a valid one.
  const Case cases[] = {
      {"filter.cutof", "unknown field \"filter.cutof\"; did you mean \"filter.cutoff\"?"},
      {"fliter.cutoff", "unknown field \"fliter.cutoff\"; did you mean \"filter.cutoff\"?"},
      {"generators[0].tnue",
       "unknown field \"generators[0].tnue\"; did you mean \"generators.0.tune\"?"},
      {"cutoff", "unknown field \"cutoff\"; did you mean \"filter.cutoff\"?"},
      {"tune",
       "unknown field \"tune\"; did you mean \"generators.0.tune\", \"generators.1.tune\" or "
       "\"generators.2.tune\"?"},
      {"effects",
       "unknown field \"effects\"; did you mean \"effects.fxMix\", "
       "\"effects.fxLegacyBalance\" or \"effects.fxDelay\"?"},
      {"xyz", "unknown field \"xyz\""},
      {"generators.7.tune", "generators.7.tune: generators has entries 0 to 3"},
      {"notes[128]", "notes[128]: notes has entries 0 to 127"},
      {"notes.99999999999999999999", "notes.99999999999999999999: notes has entries 0 to 127"},
      {"envelopes.1.levels.300", "envelopes.1.levels.300: envelopes.1.levels has entries 0 to 299"},
  };
  for (const Case& c : cases) {
    kv::Preset p;
    // All three entry points must give the same message. The lambdas capture p and c by reference,
    // which is fine as they run within this pass.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { getField(p, c.path); }, [&] { setField(p, c.path, int64_t{1}); },
             [&] { numericField(c.path); }}) {
      try {
        call();
        ADD_FAILURE() << c.path << " was found";
      } catch (const UnknownFieldError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

TEST(PresetFields, ValuesOutsideTheRangeAreRefusedNamingIt) {
  struct Case {
    const char* path;
    // A double, so that the table can also hold fractions, NaN, infinity and values beyond 64
    // bits.
    double value;
    const char* message;
  };
  const Case cases[] = {
      {"filter.cutoff", 32768,
       "filter.cutoff: 32768 is out of range -32768..32767; the useful range is 0..255"},
      {"envelopes.0.levels.0", -40000,
       "envelopes.0.levels.0: -40000 is out of range -32768..32767; the useful range is 0..255"},
      {"notes.4", -32769, "notes.4: -32769 is out of range -32768..32767"},
      {"renderOptions", -1, "renderOptions: -1 is out of range 0..65535"},
      {"extraLevels.0", 256, "extraLevels.0: 256 is out of range 0..255"},
      {"tempo", 1.5, "tempo: 1.5 is not an integer"},
      {"tempo", NAN, "tempo: nan is not an integer"},
      {"tempo", INFINITY, "tempo: inf is not an integer"},
      {"tempo", 1e20, "tempo: 1e+20 is out of range"},
  };
  for (const Case& c : cases) {
    kv::Preset p;
    // The image taken before the attempt shows afterwards that a refused value left the record
    // untouched.
    const std::vector<uint8_t> before = p.fileImage(2, 15);
    try {
      setField(p, c.path, c.value);
      ADD_FAILURE() << c.path << " took " << c.value;
    } catch (const FieldRangeError& e) {
      // Only a part of the message has to match, so the expected texts may leave out what follows.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The integer form is tried only where the cast is exact and defined. 1.5 would be cut to 1, a
    // valid tempo; NaN fails the first test as it equals nothing, and infinity and 1e20 fail the
    // second.
    if (c.value == std::trunc(c.value) && std::abs(c.value) < 1e18) {
      EXPECT_THROW(setField(p, c.path, static_cast<int64_t>(c.value)), FieldRangeError);
    }
    EXPECT_EQ(p.fileImage(2, 15), before) << c.path;
  }
  kv::Preset p;
  // The limits themselves are accepted in the double form too.
  setField(p, "renderOptions", 65535.0);
  setField(p, "notes.0", -32768.0);
  EXPECT_EQ(p.renderOptions, 65535);
  EXPECT_EQ(p.notes[0], -32768);
}

TEST(PresetFields, JsonTextAndBytesRoundTrip) {
  PresetImage image = fromJson(R"({"comment": "x", "filter": {"cutoff": 90}, "notes": [40]})");
  setField(image.record, "generators.1.tune", int64_t{-1200});
  const std::string json = toJson(image);
  EXPECT_NE(json.find("\"cutoff\": 90"), std::string::npos) << json;
  const PresetImage again = fromJson(json);
  // The encoded bytes are compared rather than the JSON text, so every stored field counts,
  // including those the short input never named.
  EXPECT_EQ(encodeImage(again), encodeImage(image));
  // Encoding, decoding and encoding again must give the same bytes; the next check confirms that
  // the negative tune is in them, which a setting lost at the first encoding would otherwise hide.
  EXPECT_EQ(encodeImage(decodeImage(encodeImage(image))), encodeImage(image));
  EXPECT_EQ(getField(decodeImage(encodeImage(image)).record, "generators.1.tune"), -1200);
}

}  // namespace
