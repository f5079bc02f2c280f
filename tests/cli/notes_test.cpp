// The user's own notes: MIDI files and step cells become the preset's steps.
#include "notes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "midi_file.h"
#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

using kv::presetio::InputError;
using kv::tool::StepGrid;

// Checks how notes from a MIDI file or from typed step cells end up as the 128 steps of a preset.
// The first tests call the reader functions directly and compare the resulting grid as text
// through cells(), or match the text of the InputError thrown for bad input. The later ones run
// the kv2wav tool on files in a scratch directory: `preset notes` must store the steps, and
// `render` must sound the same as a library render of the stored preset. The exit status tells bad
// data (1) from bad usage (2), and a refused run must leave no output file.
const std::string kFixtures = KV2WAV_MIDI_FIXTURES;

// The grid in the test's own words, trailing rests left out.
std::string cells(const StepGrid& g) {
  // Keys count semitones from C0 = 0, so key 45 is 45 % 12 = 9, "A", and 45 / 12 = 3: "A3".
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  std::string text;
  // Length of the text up to the last note. Rests do not move it, so the cut at the end drops the
  // rests after that note, and a grid of rests gives an empty string.
  size_t notesEnd = 0;
  for (int s = 0; s < 128; ++s) {
    text += s == 0 ? "" : " ";
    // A negative key is a rest. It has to be handled before the name lookup, where a negative
    // remainder would index outside kNames.
    if (g.notes[s] < 0) {
      text += ".";
      continue;
    }
    // Slide 1 prints as "~" (the note is tied on) and 2 as "/", always ahead of the accent's "!".
    // This fixed order lets one expected text stand for input that wrote the marks the other way
    // round.
    text += kNames[g.notes[s] % 12] + std::to_string(g.notes[s] / 12) +
            (g.slide[s] == 1   ? "~"
             : g.slide[s] == 2 ? "/"
                               : "") +
            (g.accent[s] != 0 ? "!" : "");
    notesEnd = text.size();
  }
  return text.substr(0, notesEnd);
}

// Takes a fixture through both stages, bytes to readMidi and its result to stepsFromMidi, so an
// InputError from either one reaches the caller.
kv::tool::MidiSteps fromFixture(const std::string& name, kv::tool::MidiStepOptions options = {}) {
  return kv::tool::stepsFromMidi(kv::tool::readMidi(readBytes(kFixtures + "/" + name)), options);
}

bool mentions(const std::vector<std::string>& warnings, const std::string& text) {
  for (const std::string& w : warnings) {
    if (w.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(MidiSteps, FixturesGiveTheirSteps) {
  struct Case {
    const char* file;
    kv::tool::MidiStepOptions options;
    const char* steps;
    int tempo, channel;
    std::vector<const char*> warnings;
  };
  // The options are the channel, where 0 leaves the choice to the reader, and the lowest velocity
  // that counts as an accent: C4 is plain at 81 and accented at 80. An accent shows on every tied
  // step of its note. In long.mid the notes stand 16 steps apart, so the eighth begins bar 8 and
  // what follows step 128 is left out with a warning.
  const Case cases[] = {
      {"basic.mid", {}, "C4~ C4~ C4~ C4 . . . . D4~! D4! . . E4", 120, 1, {}},
      {"basic.mid", {0, 81}, "C4~ C4~ C4~ C4 . . . . D4~! D4! . . E4", 120, 1, {}},
      {"basic.mid", {0, 80}, "C4~! C4~! C4~! C4! . . . . D4~! D4! . . E4!", 120, 1, {}},
      {"legato.mid", {}, "A3~ A3/ B3~ B3", 100, 1, {"its first tempo, 100 BPM"}},
      {"channels.mid",
       {},
       "E4~ E4 . . . . E5 A#0",
       120,
       2,
       {"2 notes outside C0..C6", "notes on channel 1 are left out"}},
      {"channels.mid", {1, 100}, ". . . . D4", 120, 1, {"notes on channel 2 are left out"}},
      {"long.mid",
       {},
       "C3 . . . . . . . . . . . . . . . C#3 . . . . . . . . . . . . . . . D3 . . . . . . . . . . "
       ". "
       ". . . . D#3 . . . . . . . . . . . . . . . E3 . . . . . . . . . . . . . . . F3 . . . . . . "
       ". "
       ". . . . . . . . F#3 . . . . . . . . . . . . . . . G3",
       120,
       1,
       {"stop at the end of bar 8 (the file goes on to bar 10)"}},
      {"timecode.mid", {}, "C5~ C5 . . D5", 120, 1, {}},
  };
  for (const Case& c : cases) {
    const kv::tool::MidiSteps got = fromFixture(c.file, c.options);
    EXPECT_EQ(cells(got.grid), c.steps) << c.file;
    EXPECT_EQ(got.tempo, c.tempo) << c.file;
    EXPECT_EQ(got.channel, c.channel) << c.file;
    // Comparing the count first makes an unexpected extra warning fail too; the loop below only
    // proves that the expected ones are there.
    EXPECT_EQ(got.warnings.size(), c.warnings.size()) << c.file;
    for (const char* w : c.warnings) {
      EXPECT_TRUE(mentions(got.warnings, w)) << c.file << ": " << w;
    }
  }
  // A channel that yields no notes is an error, not an empty grid.
  EXPECT_THROW(fromFixture("channels.mid", {3, 100}), InputError);
}

// Lets the tables mix characters and numbers above 127 in one list; a plain uint8_t list would
// reject non-constant ints such as a computed size as narrowing.
std::vector<uint8_t> bytesOf(std::initializer_list<int> list) {
  std::vector<uint8_t> b;
  for (int v : list) b.push_back(static_cast<uint8_t>(v));
  return b;
}

TEST(MidiSteps, MalformedFilesAreRefusedByName) {
  // Header of a format-0 file with one track at 96 ticks per quarter note.
  const std::vector<uint8_t> head = bytesOf({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96});
  // Appends one track chunk to the header. The header takes 14 bytes and the chunk's name and
  // length 8 more, so the first event byte is at offset 22; the byte numbers in the expected
  // messages count from there.
  auto withTrack = [&](std::initializer_list<int> events) {
    std::vector<uint8_t> file = head;
    const std::vector<uint8_t> body = bytesOf(events);
    // Only the lowest length byte is filled in, so a body must stay below 256 bytes.
    const std::vector<uint8_t> chunk = bytesOf({'M', 'T', 'r', 'k', 0, 0, 0, int(body.size())});
    file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), body.begin(), body.end());
    return file;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // Each entry breaks one rule of the format. For {0, 60, 100} the delta time is byte 22 and the
  // 60 is byte 23, hence "byte 23: data byte 0x3c". The division byte 0xe5 is -27 as a signed
  // byte, which the reader reports as a timecode of 27.
  const Case cases[] = {
      {bytesOf({'R', 'I', 'F', 'F', 0, 0, 0, 0}), "not a MIDI file"},
      {bytesOf({'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0}), "header is too short"},
      {bytesOf({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96}), "format 2"},
      {bytesOf({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}), "0 ticks per quarter"},
      {bytesOf({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xe5, 10}), "timecode of 27"},
      {head, "the header names 1 tracks, the file holds 0"},
      {[&] {
         auto f = withTrack({0, 0x90, 60, 100});
         // Offset 21 is the low byte of the chunk length, 14 + 7, so the chunk now claims 200
         // bytes while the 4 of the body follow.
         f[21] = 200;
         return f;
       }(),
       "track 1 ends early: its chunk says 200 bytes, 4 follow"},
      {withTrack({0, 60, 100}), "track 1, byte 23: data byte 0x3c without a status byte"},
      {withTrack({0, 0x90, 60}), "the track ends inside a channel message"},
      {withTrack({0, 0x90, 60, 0x90}), "byte 25: status byte 0x90 where a data byte belongs"},
      {withTrack({0x81, 0x81, 0x81, 0x81, 0}), "delta time longer than four bytes"},
      {withTrack({0, 0xff, 0x51, 2, 7, 0}), "tempo event of 2 bytes"},
      {withTrack({0, 0xff, 0x51, 3, 0, 0, 0}), "tempo event of 0 microseconds"},
      {withTrack({0, 0xff, 0x01, 9, 'a'}), "the track ends inside a meta event"},
      {withTrack({0, 0xf0, 5, 1}), "the track ends inside a system exclusive message"},
      {withTrack({0, 0xf4}), "status byte 0xf4 has no place"},
  };
  for (const Case& c : cases) {
    try {
      kv::tool::readMidi(c.bytes);
      // Reached only when readMidi returns normally, so input that is wrongly accepted fails
      // instead of passing unnoticed.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.message << "\n"
                                                                          << e.what();
    }
  }
  // A track with nothing but its end event is well formed, so readMidi accepts it and the refusal
  // has to come from stepsFromMidi.
  try {
    kv::tool::stepsFromMidi(kv::tool::readMidi(withTrack({0, 0xff, 0x2f, 0})), {});
    ADD_FAILURE() << "a file without notes was accepted";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "the MIDI file holds no notes");
  }
}

TEST(StepCells, CellsReadBackAsWritten) {
  struct Case {
    const char* text;
    const char* steps;
  };
  // The cases cover lower case, flats (eb3 is D#3), marks in either order, bar lines, comments up
  // to the line's end and a ruler of bare numbers that adds no steps. "bar 2" fills up with rests,
  // so B5 lands on step 17. G2730 is key 2730 * 12 + 7 = 32767, the largest a signed 16-bit number
  // holds.
  const Case cases[] = {
      {"C2 . . C3/ D#3!", "C2 . . C3/ D#3!"},
      {"c2~!  eb3\n\tF#1!/ .", "C2~! D#3 F#1/!"},
      {"      1     2     3\nbar 1 A0~   A0    .\nbar 2 B5",
       "A0~ A0 . . . . . . . . . . . . . . B5"},
      {"C1 | D1 # a comment C5\nE1", "C1 D1 E1"},
      {"C10 G2730", "C10 G2730"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cells(kv::tool::parseStepCells(c.text)), c.steps) << c.text;
  }
  const std::string full = [] {
    std::string t;
    for (int i = 0; i < 128; ++i) t += "C1 ";
    return t;
  }();
  // 128 names of two characters with 127 spaces between them: 383 characters, so no step was lost
  // at the upper limit.
  EXPECT_EQ(cells(kv::tool::parseStepCells(full)).size(), 128 * 3 - 1);

  struct Bad {
    std::string text;
    const char* message;
  };
  // Cells are counted from 1 in the messages. "Cb0" would be key -1, which means a rest in the
  // grid, so it must be refused as a note. A bar label may skip ahead but not go back: two cells
  // already lie behind the start of bar 1.
  const Bad bad[] = {
      {"C2 H3", "cell 2 (\"H3\") is neither a note"},
      {"C2 C", "cell 2 (\"C\") is neither"},
      {"C#", "cell 1"},
      {"C2~/", "one of '~' and '/' at most"},
      {"C2!!", "'!' twice"},
      {"C1 C1 bar 1 C2", "\"bar 1\" starts at step 1, but the cells before it fill 2 steps"},
      {"bar 9 C2", "\"bar 9\": the step list holds bars 1 to 8"},
      {"bar 0 C2", "\"bar 0\": the step list"},
      {"~", "cell 1 (\"~\") is neither"},
      {"Cb0", "(\"Cb0\") is neither"},
      {"", "no steps"},
      {"# only a comment", "no steps"},
      {full + "C1", "cell 129 (\"C1\"): the step list holds 128 steps"},
  };
  // The text must be a std::string in Bad because the last entry is built at run time from the
  // full grid plus one cell.
  for (const Bad& b : bad) {
    try {
      kv::tool::parseStepCells(b.text);
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

// EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void. After
// a failed load the caller still gets a preset, and its own checks run on that.
kv::Preset loaded(const std::string& path) {
  kv::Preset p;
  EXPECT_EQ(p.loadFromFile(path.c_str()), 1) << path;
  return p;
}

TEST(PresetNotes, WritesThePresetWithItsSteps) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  kv::Preset original = audiblePreset(0);
  // Set so that the check for 0 further down proves the command switches the sequence on when it
  // stores notes.
  original.sequenceOff = 1;
  ASSERT_EQ(original.saveToFile(preset.c_str(), 2, 15), 1);

  ToolRun run = runTool({"preset", "notes", preset, "--midi", kFixtures + "/legato.mid", "-o",
                         dir.path("legato.syn")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("legato.mid: warning: the tempo changes"), std::string::npos) << run.err;
  const kv::Preset fromMidi = loaded(dir.path("legato.syn"));
  EXPECT_EQ(fromMidi.sequenceOff, 0);
  EXPECT_EQ(fromMidi.tempo, 100);
  // 3 * 12 + 9 = 45 is A3 and 47 is B3. The slides follow "A3~ A3/ B3~ B3": a tie, a slide into
  // the next note, a tie, then nothing.
  const int16_t notes[5] = {45, 45, 47, 47, -1};
  const int16_t slides[5] = {1, 2, 1, 0, 0};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(fromMidi.notes[s], notes[s]) << s;
    EXPECT_EQ(fromMidi.slide[s], slides[s]) << s;
  }
  EXPECT_EQ(fromMidi.notes[127], -1);
  // Storing notes must leave the preset's sound as it was.
  EXPECT_EQ(std::memcmp(fromMidi.generators, original.generators, sizeof original.generators), 0);

  // The grid `info` prints, pasted back, gives the same steps.
  run = runTool({"info", dir.path("legato.syn")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Finds the ruler above the printed steps. Everything from there on goes back in as cells, so
  // `info` may print nothing after the grid that the cell parser would refuse.
  const size_t grid = run.out.find("      1 ");
  ASSERT_NE(grid, std::string::npos) << run.out;
  writeText(dir.path("grid.txt"), run.out.substr(grid));
  // The tempo differs from the 100 of the MIDI file, so the check below can only pass if the
  // option was used.
  run = runTool({"preset", "notes", preset, "--notes", "@" + dir.path("grid.txt"), "--tempo", "90",
                 "-o", dir.path("cells.syn")});
  ASSERT_EQ(run.status, 0) << run.err;
  const kv::Preset fromCells = loaded(dir.path("cells.syn"));
  EXPECT_EQ(fromCells.tempo, 90);
  // Whole arrays are compared, so the rests after the last note have to match as well.
  EXPECT_EQ(std::memcmp(fromCells.notes, fromMidi.notes, sizeof fromMidi.notes), 0);
  EXPECT_EQ(std::memcmp(fromCells.slide, fromMidi.slide, sizeof fromMidi.slide), 0);
  EXPECT_EQ(std::memcmp(fromCells.accent, fromMidi.accent, sizeof fromMidi.accent), 0);
}

// `render --midi` and `--notes` play what `preset notes` stores; `-` reads the
// preset from standard input.
TEST(RenderNotes, RendersTheStepsOfThePresetNotesWouldWrite) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(1).saveToFile(preset.c_str(), 2, 15), 1);
  const std::string midi = kFixtures + "/basic.mid";
  struct Case {
    std::vector<std::string> notes;
    std::string input;  // standard input; the preset is then "-"
  };
  // A non-empty input only marks that the preset goes through standard input; the bytes sent are
  // those of the preset file, not this word. The last case has no notes and plays the preset's own
  // steps.
  const Case cases[] = {
      {{"--midi", midi}, ""},
      {{"--midi", midi, "--accent-velocity", "60"}, ""},
      {{"--notes", "C2~ C2/ D#3! . G1"}, ""},
      {{"--notes", "C2 . C3"}, "preset"},
      {{}, "preset"},
  };
  const std::vector<uint8_t> presetFile = readBytes(preset);
  int n = 0;
  for (const Case& c : cases) {
    const std::string stored = dir.path("stored" + std::to_string(n) + ".syn");
    // The counter moves on only here, after the stored preset was named, so both files of a case
    // share its number.
    const std::string rendered = dir.path("rendered" + std::to_string(n++) + ".raw");
    // `preset notes` refuses to run without notes, so here the unchanged preset is the reference.
    if (c.notes.empty()) {
      writeBytes(stored, presetFile);
    } else {
      std::vector<std::string> args = {"preset", "notes", preset, "-o", stored};
      args.insert(args.end(), c.notes.begin(), c.notes.end());
      ASSERT_EQ(runTool(args).status, 0);
    }
    // The reference comes from the library in a process of its own, and the raw output must equal
    // its buffer byte for byte.
    const LibraryRender expected = renderInFreshProcess(stored);
    ASSERT_EQ(expected.result, 1);
    std::vector<std::string> args = {"render", c.input.empty() ? preset : "-", "-o", rendered};
    args.insert(args.end(), c.notes.begin(), c.notes.end());
    const ToolRun run =
        runTool(args, c.input.empty() ? "" : std::string(presetFile.begin(), presetFile.end()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(rendered), expected.buffer) << rendered;
  }
  writeBytes(dir.path("broken.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96});
  const ToolRun broken =
      runTool({"render", preset, "--midi", dir.path("broken.mid"), "-o", dir.path("y.wav")});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find(dir.path("broken.mid") + ": MIDI file format 2"), std::string::npos)
      << broken.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("y.wav")));
  // The right magic word with another version after it: the message has to speak of the version
  // rather than call the file damaged.
  writeBytes(dir.path("old.syn"), {'S', 'Y', 'N', 'T', 'H', 1, 0, 0, 0});
  const ToolRun old =
      runTool({"render", dir.path("old.syn"), "--notes", "C2", "-o", dir.path("z.wav")});
  EXPECT_EQ(old.status, 1);
  EXPECT_NE(old.err.find("older version"), std::string::npos) << old.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("z.wav")));
  // Five bytes are too short for a preset. The error names the input as "-", since there is no
  // path to show.
  const ToolRun run = runTool({"render", "-", "-o", dir.path("x.wav")}, "SYNTH");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kv2wav: -: "), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path("x.wav")));
  // Usage errors: a preset from standard input without an output, and standard input mixed with a
  // second preset.
  EXPECT_EQ(runTool({"render", "-"}, "").status, 2);
  EXPECT_EQ(runTool({"render", "-", preset, "-o", dir.path("d")}, "").status, 2);
}

// Steps above C6 play folded by octaves, as MIDI notes are: said, not done silently.
TEST(PresetNotes, CellsAboveC6AreWarnedAboutAsMidiNotesAre) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  writeText(dir.path("high.txt"), "C2 . C#7");
  struct Case {
    std::string notes;
    std::string warning;  // empty: none
  };
  // C6 itself is still in range, so only C9 and C7 count in the first case. The warning names the
  // source, the option for typed cells and the path for "@" files, and the noun follows the count.
  const Case cases[] = {
      {"C2 C9 . C7~ C6!",
       "kv2wav: --notes: warning: 2 notes outside C0..C6 folded by octaves into "
       "range\n"},
      {"@" + dir.path("high.txt"),
       "kv2wav: " + dir.path("high.txt") +
           ": warning: 1 note outside C0..C6 folded by octaves into range\n"},
      {"C0 C6 B5", ""},
  };
  for (const Case& c : cases) {
    // Both commands must print the same warning. `render` runs with -q, because its summary would
    // otherwise stand in the error output that is compared as a whole.
    for (const char* command : {"preset", "render"}) {
      const std::vector<std::string> args =
          std::string(command) == "preset"
              ? std::vector<std::string>{"preset",           "notes", preset,
                                         "--notes",          c.notes, "-o",
                                         dir.path("out.syn")}
              : std::vector<std::string>{"render", preset, "--notes",          c.notes,
                                         "-q",     "-o",   dir.path("out.wav")};
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, c.warning) << command << " " << c.notes;
    }
  }
}

TEST(PresetNotes, BadInputLeavesNoFile) {
  Scratch dir;
  const std::string preset = dir.path("bass.syn");
  ASSERT_EQ(audiblePreset(0).saveToFile(preset.c_str(), 2, 15), 1);
  writeBytes(dir.path("broken.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96});
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 goes with input that cannot be read or parsed, 2 with options that are missing,
  // contradictory or out of range, such as channel 17 of MIDI's 16.
  const Case cases[] = {
      {{"--midi", dir.path("broken.mid")}, 1, dir.path("broken.mid") + ": the header names 1"},
      {{"--midi", dir.path("none.mid")}, 1, dir.path("none.mid") + ": cannot be opened"},
      {{"--notes", "C2 X9"}, 1, "--notes: cell 2 (\"X9\")"},
      {{"--notes", "@" + dir.path("none.txt")}, 1, dir.path("none.txt") + ": cannot be opened"},
      {{}, 2, "--midi or --notes"},
      {{"--notes", "C2", "--midi", kFixtures + "/basic.mid"}, 2, "excludes"},
      {{"--notes", "C2", "--channel", "2"}, 2, "requires --midi"},
      {{"--midi", kFixtures + "/basic.mid", "--channel", "17"}, 2, "--channel"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"preset", "notes", preset, "-o", dir.path("out.syn")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.message << "\n" << run.err;
    // All cases share this path, so a file left by one case makes the following ones fail too.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out.syn"))) << c.message;
  }
}

}  // namespace
}  // namespace kvtest
