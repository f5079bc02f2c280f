// A preset's step sequence from the user's own notes: a MIDI file, or the
// step grid in the cell form that `info` prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi_file.h"
#include "presetio/presetio.h"

namespace kv::tool {

constexpr int kSteps = 128;
constexpr int kStepsPerBar = 16;
// C6: a step above it plays folded down by octaves into 61..72.
constexpr int kHighestStepNote = 72;

// The warning for `count` notes outside C0..C6 that play folded by octaves;
// `numbers` names the range in the source's own terms (" (MIDI 12..84)").
std::string foldedWarning(int count, const std::string& numbers);

struct StepGrid {
  int16_t notes[kSteps];   // note number; -1: a rest
  int16_t slide[kSteps];   // 1: tied to the next note, 2: glides into it
  int16_t accent[kSteps];  // 1: accented
  StepGrid();
};

struct MidiStepOptions {
  int channel = 0;  // 1..16; 0: the channel of the file's first note
  int accentVelocity = 100;
};

struct MidiSteps {
  StepGrid grid;
  int tempo = 120;  // beats per minute of the file's first tempo event
  int channel = 0;  // 1..16, the one read
  std::vector<std::string> warnings;
};

// Notes quantised to sixteenth steps, one at a time (the newest wins).
// InputError when the chosen channel has no notes.
MidiSteps stepsFromMidi(const MidiFile& midi, const MidiStepOptions& options);

// Cells separated by white space: a note name with its marks (`~` tied to
// the next note, `/` glides into it, `!` accent) or `.` for a rest. The
// rows of `info`'s grid are taken as they are printed (its step numbers and
// `bar N` labels are skipped); `#` starts a comment. InputError names the cell.
StepGrid parseStepCells(const std::string& text);

// The grid becomes the record's steps; the sequence is switched on.
// InputError for a file of an older version, whose record is not read.
void applySteps(presetio::PresetImage& image, const StepGrid& grid);

}  // namespace kv::tool
