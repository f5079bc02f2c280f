// The voice's sample loops. voice_kernels.cpp is compiled once for each CPU
// path, into namespace kv::baseline and (on builds with the v3 path) kv::v3;
// each defines the same table of entry points.
#pragma once

#include <cstdint>

namespace kv {

struct Voice;

struct VoiceKernels {
  // n computed samples (n <= kRunLength, no note event after the first) into
  // out, as the voice's plan says. curveHeld: the sequence pitch keeps one
  // value through the run.
  void (*renderRun)(Voice& voice, int16_t* out, uint32_t n, bool curveHeld);
};

namespace baseline {
extern const VoiceKernels voiceKernels;
}
#ifdef KV2WAV_CPU_V3
namespace v3 {
extern const VoiceKernels voiceKernels;
}
#endif

// The table of the process's CPU path.
const VoiceKernels& voiceKernels();

}  // namespace kv
