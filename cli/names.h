// Words the tool shows for numbers of the preset and the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::tool {

// Note number n as a name: 0 is C0, 12 is C1; "-" for no note.
std::string noteName(int note);

// Why a load failed, from the reader's code (getLastLoadError).
std::string loadFailure(uint32_t code);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const uint8_t* s, size_t n);

}  // namespace kv::tool
