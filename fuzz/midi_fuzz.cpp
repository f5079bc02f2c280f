// libFuzzer target: arbitrary bytes as the MIDI file of `--midi`. A file the
// reader accepts gives steps the record can hold; any other is refused with
// an InputError, as the tool reports it.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "midi_file.h"
#include "notes.h"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "kv2wav midi fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::tool;
  const std::vector<uint8_t> bytes(data, data + size);
  MidiFile midi;
  try {
    midi = readMidi(bytes);
  } catch (const kv::presetio::InputError&) {
    return 0;
  }
  for (const MidiNote& n : midi.notes) {
    if (n.end < n.start || n.channel > 15 || n.key > 127 || n.velocity == 0) {
      fault("a note the file cannot hold");
    }
  }
  // The last byte, when there is one, picks the channel.
  const int channel = size > 0 ? data[size - 1] % 17 : 0;
  MidiSteps steps;
  try {
    steps = stepsFromMidi(midi, {channel, 100});
  } catch (const kv::presetio::InputError&) {
    return 0;
  }
  if (steps.tempo < 1 || steps.tempo > 32767 || steps.channel < 1 || steps.channel > 16) {
    fault("tempo or channel out of range");
  }
  for (int s = 0; s < kSteps; ++s) {
    const int note = steps.grid.notes[s];
    if (note < -1 || note > 72 || steps.grid.slide[s] < 0 || steps.grid.slide[s] > 2 ||
        steps.grid.accent[s] < 0 || steps.grid.accent[s] > 1 ||
        (note < 0 && (steps.grid.slide[s] != 0 || steps.grid.accent[s] != 0))) {
      fault("a step the record cannot hold");
    }
  }
  return 0;
}
