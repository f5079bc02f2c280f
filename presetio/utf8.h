#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::presetio {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const uint8_t* s, size_t n);

}  // namespace kv::presetio
