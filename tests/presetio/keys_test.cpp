// Keys as every front takes them: note numbers 0..108 and note names.
#include "presetio/keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace kv::presetio;

// A name counts twelve keys to the octave from C0: D#3 is 3 × 12 + 3 = 39. A flat can cross into
// the octave below, so Cb1 is 12 - 1 = 11. Cb0 (-1) and C#9 (109) are well-formed names but fall
// outside 0..108.
TEST(Keys, NumbersAndNamesFromC0ToC9) {
  struct Case {
    const char* text;
    std::optional<int> key;
  };
  const Case cases[] = {
      {"0", 0},
      {"108", 108},
      {"72", 72},
      {"73", 73},
      {"007", 7},
      {"C0", 0},
      {"C4", 48},
      {"D#3", 39},
      {"Eb3", 39},
      {"c4", 48},
      {"B8", 107},
      {"C9", 108},
      {"Cb1", 11},
      {"109", std::nullopt},
      {"C#9", std::nullopt},
      {"-1", std::nullopt},
      {"Cb0", std::nullopt},
      {"H2", std::nullopt},
      {"C#", std::nullopt},
      {"", std::nullopt},
      {"1000", std::nullopt},
      {"4a", std::nullopt},
      {"C4 ", std::nullopt},
      {"E#", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseKey(c.text), c.key) << '"' << c.text << '"';
  }
  // Reading undoes writing over the whole range, both for the name and for the plain number.
  for (int key = 0; key <= kHighestKey; ++key) {
    EXPECT_EQ(parseKey(noteName(key)), key) << noteName(key);
    EXPECT_EQ(parseKey(std::to_string(key)), key);
  }
}

TEST(Keys, RefusalsSayTheRule) {
  EXPECT_EQ(keyRefusal("C#9"),
            "a note number 0 to 108 or a name from C0 to C9 (C4, F#2, Eb3), not C#9");
}

// A key out of range keeps its number in the text, while noteName gives a dash for -1.
TEST(Keys, KeysBeyondTheTablesSayWhatPlays) {
  EXPECT_EQ(keyText(24), "C2 (24)");
  EXPECT_EQ(keyText(200), "200, plays C9");
  EXPECT_EQ(keyText(-1), "-1, plays B-1");
  EXPECT_EQ(noteName(-1), "-");
}

}  // namespace
