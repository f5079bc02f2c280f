// The committed table sources of src/, as make_tables writes them; the
// dsp and sources tests compare them with the files.
#pragma once

#include <string>

namespace kv::tables {

// src/dsp/soft_clip_steps.inc: the quarter sine of the soft clip as its
// steps. Value j (0..65535) is truncToInt(sine(a_j) * 32767.0), with a_0 = 0
// and a_j = a_(j-1) + pi / 131072 in doubles; each differs from the one before
// by 0 or 1 (the slope stays below one per step), so bit j - 1 holds that step.
std::string softClipStepsSource();

// src/sources/wave_sines.inc: sine(i * 0.0015339807878856412) (a step of 2 pi / 4096)
// for i = 0..4095, each as an exact hexadecimal double.
std::string waveSinesSource();

}  // namespace kv::tables
