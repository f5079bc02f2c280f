// Output samples per tick. Every time parameter of a unit is converted with
// the value of the render that configures it.
#pragma once

#include <cstdint>

namespace kv {

// Before any render has set a tempo.
constexpr double kInitialSamplesPerTick = 44.1;

}  // namespace kv
