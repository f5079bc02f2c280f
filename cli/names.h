// Words the tool shows for numbers of the preset and the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "preset_io.h"

namespace kv::tool {

// "1 frame", "2 frames": a count with its noun, plural by an s.
std::string counted(size_t count, const std::string& noun);

// Note number n as a name: 0 is C0, 12 is C1; "-" for no note.
std::string noteName(int note);
// The number of a name in that form (a flat, as in "Eb3", is accepted too);
// -1 when the text is not a note name or names a note below C0.
int noteNumber(const std::string& name);

// The highest key a single note plays differently: the pitch tables end at C9.
constexpr int kHighestKey = 108;

// A key as --key takes it: a note number 0..kHighestKey or a name as
// noteName prints it ("C4", "F#2", "Eb3"); nothing for anything else.
std::optional<int> parseKey(const std::string& text);

// A key as the engine plays it: "C2 (24)"; for a key beyond the pitch
// tables also what sounds, "200, plays C9".
std::string keyText(int key);

// Why a load failed, from the reader's code (getLastLoadError).
using presetio::loadFailure;

}  // namespace kv::tool
