/*
 * Declares the command-line options for a step sequence, turns the chosen source into a grid and
 * puts that grid into a preset's bytes. The MIDI route and the cell route fill the same
 * PreparedSteps, but only the MIDI route sets a tempo and a channel. withSteps works on a decoded
 * copy and leaves the bytes it was given unchanged.
 */
#include "notes_options.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "digest.h"

namespace kv::tool {

void addNotesOptions(CLI::App& command, NotesOptions& options) {
  CLI::Option* midi =
      command.add_option("--midi", options.midiPath, "Standard MIDI file to play as the steps");
  CLI::Option* cells = command.add_option(
      "--notes", options.cells, "The steps as cells (C2 . C3/ D#3! ...), or @FILE to read them");
  // prepareSteps looks at the MIDI path first, so cells given beside it would be dropped without a
  // word.
  midi->excludes(cells);
  command
      .add_option("--channel", options.channel, "MIDI channel to read (default: the first note's)")
      ->check(CLI::Range(1, 16))
      ->needs(midi);
  // 128 is above the highest MIDI velocity, 127, so it switches accents off.
  command
      .add_option("--accent-velocity", options.accentVelocity,
                  "Notes at least this loud are accented (default 100)")
      ->check(CLI::Range(1, 128))
      ->needs(midi);
}

PreparedSteps prepareSteps(const NotesOptions& options) {
  PreparedSteps steps;
  if (!options.midiPath.empty()) {
    MidiSteps midi;
    try {
      const std::vector<uint8_t> bytes = presetio::readFileBytes(options.midiPath);
      // Hashed from the same bytes that are parsed, so the hash belongs to these steps even if the
      // file changes later.
      steps.sourceSha256 = sha256Hex(bytes.data(), bytes.size());
      midi = stepsFromMidi(readMidi(bytes), {options.channel, options.accentVelocity});
    } catch (const presetio::InputError& e) {
      // The parser does not know the path, so it is put in front of the message here.
      throw presetio::InputError(options.midiPath + ": " + e.what());
    }
    for (const std::string& w : midi.warnings) {
      std::fprintf(stderr, "kv2wav: %s: warning: %s\n", options.midiPath.c_str(), w.c_str());
    }
    steps.grid = midi.grid;
    steps.tempo = midi.tempo;
    steps.channel = midi.channel;
    return steps;
  }
  // A lone "@" names no file and is parsed as cell text.
  const bool fromFile = options.cells.size() > 1 && options.cells[0] == '@';
  const std::string where = fromFile ? options.cells.substr(1) : "--notes";
  try {
    std::string text = options.cells;
    if (fromFile) {
      const std::vector<uint8_t> bytes = presetio::readFileBytes(where);
      steps.sourceSha256 = sha256Hex(bytes.data(), bytes.size());
      text.assign(bytes.begin(), bytes.end());
    }
    steps.grid = parseStepCells(text);
  } catch (const presetio::InputError& e) {
    throw presetio::InputError(where + ": " + e.what());
  }
  // Kept as written, since the engine folds a step after moving it by the
  // key; folded here, it would play otherwise under --key. But said.
  const auto high = std::count_if(std::begin(steps.grid.notes), std::end(steps.grid.notes),
                                  [](int16_t note) { return note > kHighestStepNote; });
  if (high > 0) {
    std::fprintf(stderr, "kv2wav: %s: warning: %s\n", where.c_str(),
                 foldedWarning(static_cast<int>(high), "").c_str());
  }
  return steps;
}

std::vector<uint8_t> withSteps(const std::vector<uint8_t>& preset, const PreparedSteps& steps,
                               std::optional<int> tempo) {
  presetio::PresetImage image = presetio::decodeImage(preset);
  applySteps(image, steps.grid);
  // The caller's tempo wins over the MIDI file's; with neither, the preset keeps its own.
  // stepsFromMidi holds its tempo within 1 to 32767, and the caller's must fit int16_t as well.
  if (tempo || steps.tempo) {
    image.record.tempo = static_cast<int16_t>(tempo ? *tempo : *steps.tempo);
  }
  return presetio::encodeImage(image);
}

}  // namespace kv::tool
