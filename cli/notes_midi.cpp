/*
 * Turns the notes of a MIDI file into the 128-step grid, and writes a grid into a preset's record.
 * stepsFromMidi settles the tempo and the channel, rounds that channel's notes to steps, moves
 * them into range and builds a list without overlaps, from which it fills the grid at the end. It
 * needs the notes sorted by start, as readMidi leaves them. Skipped channels, folded notes and
 * bars beyond the grid are told as warnings.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include "names.h"
#include "notes.h"

namespace kv::tool {

namespace {

constexpr int kLowestNote = 0;
constexpr int kHighestNote = kHighestStepNote;
// Beyond any step the record holds; keeps the arithmetic of wild ticks small.
constexpr uint64_t kFarStep = uint64_t{1} << 40;

// In the finished list the starts rise strictly, each end lies after its start, and no note
// reaches past the start of the next.
struct Placed {
  uint64_t start;  // steps
  uint64_t end;    // steps, after the last one the note covers
  int note;
  bool accent;
  bool glide = false;  // the next note starts before this one ended
};

int tempoOf(uint32_t microsecondsPerQuarter) {
  const double bpm = std::round(60e6 / microsecondsPerQuarter);
  // 500000 microseconds give 120. The upper bound lets the tempo fit the int16_t that withSteps
  // stores.
  return static_cast<int>(std::clamp(bpm, 1.0, 32767.0));
}

// The nearest sixteenth step to a tick.
uint64_t stepOf(uint64_t tick, const MidiFile& midi, int tempo) {
  if (midi.smpteFramesPerSecond == 0) {
    const uint64_t q = midi.ticksPerQuarter;
    // A step is a quarter of a quarter note, and q / 2 rounds to the nearest: at 480 ticks, tick
    // 350 gives (1400 + 240) / 480, step 3.
    return std::min(kFarStep, (tick * 4 + q / 2) / q);
  }
  const double framesPerSecond =
      midi.smpteFramesPerSecond == 29 ? 29.97 : static_cast<double>(midi.smpteFramesPerSecond);
  const double seconds = static_cast<double>(tick) / (framesPerSecond * midi.ticksPerFrame);
  // Timecode ticks measure real time, so the tempo is needed here. A sixteenth lasts 15 / tempo
  // seconds: at 120 BPM, one second is step 8.
  const double step = std::round(seconds * tempo / 15.0);
  // Compared before the cast, since converting a double too large for the integer is undefined.
  return step >= static_cast<double>(kFarStep) ? kFarStep : static_cast<uint64_t>(step);
}

std::string list(const std::set<int>& numbers) {
  std::string text;
  for (const int n : numbers) {
    text += (text.empty() ? "" : ", ") + std::to_string(n);
  }
  return text;
}

}  // namespace

std::string foldedWarning(int count, const std::string& numbers) {
  return std::to_string(count) + (count == 1 ? " note" : " notes") + " outside C0..C6" + numbers +
         " folded by octaves into range";
}

StepGrid::StepGrid() {
  std::fill(std::begin(notes), std::end(notes), int16_t{-1});
  std::fill(std::begin(slide), std::end(slide), int16_t{0});
  std::fill(std::begin(accent), std::end(accent), int16_t{0});
}

MidiSteps stepsFromMidi(const MidiFile& midi, const MidiStepOptions& options) {
  MidiSteps out;
  if (!midi.tempos.empty()) {
    out.tempo = tempoOf(midi.tempos.front().microsecondsPerQuarter);
    const bool changes = std::any_of(midi.tempos.begin(), midi.tempos.end(), [&](auto& t) {
      // Compared in whole BPM, so 500000 and 500100 microseconds, both 120, raise no warning.
      return tempoOf(t.microsecondsPerQuarter) != out.tempo;
    });
    if (changes) {
      out.warnings.push_back("the tempo changes in the file; its first tempo, " +
                             std::to_string(out.tempo) + " BPM, holds throughout");
    }
  }
  if (midi.notes.empty()) {
    throw presetio::InputError("the MIDI file holds no notes");
  }
  // The notes are sorted, so the front one is the earliest. Notes store channels from 0, the
  // options and messages count from 1.
  out.channel = options.channel != 0 ? options.channel : midi.notes.front().channel + 1;
  std::set<int> others;
  int folded = 0;
  std::vector<Placed> placed;
  for (const MidiNote& n : midi.notes) {
    if (n.channel + 1 != out.channel) {
      others.insert(n.channel + 1);
      continue;
    }
    const uint64_t start = stepOf(n.start, midi, out.tempo);
    // A note that rounds to no length still gets one step.
    const uint64_t end = std::max(stepOf(n.end, midi, out.tempo), start + 1);
    // MIDI 12 becomes 0 and MIDI 84 becomes 72. Key 100 gives 88, then 76, then 64.
    int note = n.key - 12;
    if (note < kLowestNote || note > kHighestNote) {
      ++folded;
      while (note < kLowestNote) note += 12;
      while (note > kHighestNote) note -= 12;
    }
    // One note at a time: a later note replaces one that starts on its step
    // and cuts one that still sounds, which then glides into it.
    while (!placed.empty() && placed.back().start >= start) {
      // A note that was cut by the one removed keeps its glide, which now leads into the new note
      // on the same step.
      placed.pop_back();
    }
    if (!placed.empty() && placed.back().end > start) {
      // A note on steps 0 to 3 met by one starting at step 2 ends after step 1.
      placed.back().end = start;
      placed.back().glide = true;
    }
    placed.push_back({start, end, note, n.velocity >= options.accentVelocity});
  }
  if (placed.empty()) {
    throw presetio::InputError(
        "channel " + std::to_string(out.channel) + " holds no notes (notes are on " +
        (others.size() == 1 ? "channel " : "channels ") + list(others) + ")");
  }
  if (!others.empty()) {
    out.warnings.push_back("channel " + std::to_string(out.channel) + " read; the notes on " +
                           (others.size() == 1 ? "channel " : "channels ") + list(others) +
                           " are left out (--channel chooses)");
  }
  if (folded > 0) {
    out.warnings.push_back(foldedWarning(folded, " (MIDI 12..84)"));
  }
  // With no overlaps left, the last note also has the latest end.
  const uint64_t lastStep = placed.back().end - 1;
  if (lastStep >= kSteps) {
    // Step 130 lies in bar 130 / 16 + 1 = 9.
    const uint64_t bars = std::min(lastStep, kFarStep) / kStepsPerBar + 1;
    out.warnings.push_back(
        "the step list holds 8 bars: the notes stop at the end of bar 8 (the "
        "file goes on to bar " +
        (lastStep >= kFarStep ? std::string("beyond") : std::to_string(bars)) + ")");
  }
  for (const Placed& p : placed) {
    for (uint64_t s = p.start; s < p.end && s < kSteps; ++s) {
      const bool last = s + 1 == p.end;
      out.grid.notes[s] = static_cast<int16_t>(p.note);
      // Steps inside a note are tied to the next and its last step carries the glide: a two-step
      // note that glides gets 1, then 2. A note running on past step 127 gets 0 there, having no
      // step to tie to.
      out.grid.slide[s] = static_cast<int16_t>(!last ? (s + 1 < kSteps ? 1 : 0) : p.glide ? 2 : 0);
      out.grid.accent[s] = p.accent ? 1 : 0;
    }
  }
  return out;
}

void applySteps(presetio::PresetImage& image, const StepGrid& grid) {
  // Checked before anything is written, so a refused image stays as it was.
  if (presetio::isLegacy(image.version)) {
    throw presetio::InputError("a file of an older version: its steps cannot be set here");
  }
  std::copy(std::begin(grid.notes), std::end(grid.notes), image.record.notes);
  std::copy(std::begin(grid.slide), std::end(grid.slide), image.record.slide);
  std::copy(std::begin(grid.accent), std::end(grid.accent), image.record.accent);
  image.record.sequenceOff = 0;
}

}  // namespace kv::tool
