// The command line's own notes (`--midi`, `--notes`), shared by `render` and
// `preset notes`.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "notes.h"

namespace kv::tool {

struct NotesOptions {
  std::string midiPath;
  std::string cells;  // the grid, or @FILE
  int channel = 0;
  int accentVelocity = 100;

  bool given() const { return !midiPath.empty() || !cells.empty(); }
};

void addNotesOptions(CLI::App& command, NotesOptions& options);

struct PreparedSteps {
  StepGrid grid;
  std::optional<int> tempo;  // the MIDI file's
  int channel = 0;           // the MIDI channel read, 1..16
  std::string sourceSha256;  // of the MIDI file or the cells' file as read; empty for cells given
};

// Reads the MIDI file or the cells; warnings go to standard error. InputError
// names the file or the option.
PreparedSteps prepareSteps(const NotesOptions& options);

// A preset file's bytes with the steps in place (and the tempo, when one is
// given). InputError when the bytes are not a preset of the current version.
std::vector<uint8_t> withSteps(const std::vector<uint8_t>& preset, const PreparedSteps& steps,
                               std::optional<int> tempo);

}  // namespace kv::tool
