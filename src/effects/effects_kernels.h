// The effects unit's block loop. effects_kernels.cpp is compiled once for
// each CPU path, into namespace kv::baseline and (on builds with the v3 path)
// kv::v3; each defines the same table of entry points.
#pragma once

#include <cstdint>

namespace kv {

class EffectsUnit;

struct EffectsKernels {
  void (*block)(EffectsUnit& unit, const int16_t* in, int32_t n, double stepLevel, uint32_t* out);
  uint32_t (*sample)(EffectsUnit& unit, double x, double stepLevel);
  // block for each of count distinct units: units[k] takes in[k], stepLevels[k] and out[k],
  // n samples each; neighbours of one laneShape() side by side.
  void (*blocks)(EffectsUnit* const* units, const int16_t* const* in, const double* stepLevels,
                 uint32_t* const* out, int32_t count, int32_t n);
};

namespace baseline {
extern const EffectsKernels effectsKernels;
}
#ifdef KV2WAV_CPU_V3
namespace v3 {
extern const EffectsKernels effectsKernels;
}
#endif

// The table of the process's CPU path.
const EffectsKernels& effectsKernels();

}  // namespace kv
