// Words the tool shows for numbers of the preset and the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "preset_io.h"

namespace kv::tool {

// Note number n as a name: 0 is C0, 12 is C1; "-" for no note.
std::string noteName(int note);
// The number of a name in that form (a flat, as in "Eb3", is accepted too);
// -1 when the text is not a note name or names a note below C0.
int noteNumber(const std::string& name);

// Why a load failed, from the reader's code (getLastLoadError).
std::string loadFailure(uint32_t code);

}  // namespace kv::tool
