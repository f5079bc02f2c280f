#pragma once

namespace kv {

// Output samples per tick; 44.1 at load, set by the render driver from the
// tempo before each configuration. Every time parameter is converted with the
// value in force when its unit is configured.
extern double samplesPerTick;

}  // namespace kv
