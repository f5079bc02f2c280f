// Keys and note names as every front takes them: a note number 0..108
// (C0..C9) or a name such as C4, F#2 or Eb3.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::presetio {

// The highest key a single note plays differently: the pitch tables end at C9.
constexpr int kHighestKey = 108;

// What a key may be, for the messages of every front.
constexpr const char* kKeyRule = "a note number 0 to 108 or a name from C0 to C9 (C4, F#2, Eb3)";

// Note number n as a name: 0 is C0, 12 is C1; "-" for no note.
std::string noteName(int note);

// The number of a name in that form (a flat, as in "Eb3", is accepted too);
// -1 when the text is not a note name or names a note below C0.
int noteNumber(std::string_view name);

// A key: a note number 0..kHighestKey or a name as noteName prints it;
// nothing for anything else.
std::optional<int> parseKey(std::string_view text);

// "a note number 0 to 108 or ..., not TEXT".
std::string keyRefusal(std::string_view text);

// A key as the engine plays it: "C2 (24)"; for a key beyond the pitch
// tables also what sounds, "200, plays C9".
std::string keyText(int key);

}  // namespace kv::presetio
