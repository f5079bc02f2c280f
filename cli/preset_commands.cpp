// `kv2wav preset`: preset files as JSON and back, their fields and notes
// changed, two of them compared; through the shared mapping (presetio/).
#include <sys/stat.h>

#include <iostream>
#include <iterator>

#include "command.h"
#include "library.h"
#include "notes_options.h"
#include "output_file.h"
#include "overrides.h"
#include "presetio/presetio.h"
#include "render_extras.h"

namespace kv::tool {

namespace {

// Standard input is read to its end through stream-buffer iterators, which keep whitespace and
// line breaks as they are; the empty braces stand for the end-of-stream iterator.
std::string readText(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  const std::vector<uint8_t> bytes = presetio::readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The file an input argument names, also a library name, for telling it from the target.
std::string inputFile(const std::string& input) {
  // An input that does not resolve, such as a plain path resolvePreset rejects, is kept as typed,
  // so the caller can still try to stat it.
  try {
    return resolvePreset(input);
  } catch (const presetio::InputError&) {
    return input;
  }
}

// A preset file written from `input`, which it must not replace.
int writeFile(const std::string& path, const std::string& input,
              const std::vector<uint8_t>& bytes) {
  try {
    const OutputTarget target = planTarget(path, "0");
    struct stat st;
    // Device and inode are compared rather than path text, so a symbolic link, a hard link or
    // another spelling of the input is recognised too. Standard input has no name to look up, and
    // an input that cannot be looked up is not taken for the target.
    if (input != "-" && target.exists && ::stat(inputFile(input).c_str(), &st) == 0 &&
        target.id == FileId{st.st_dev, st.st_ino}) {
      return fail(path, "is the input; it is not written over");
    }
    // Registered before OutputFile is made from the target, so that a signal during the write
    // finds the temporary's name already listed. An empty name means there is nothing to remove.
    if (!target.temporary.empty()) {
      removeOnSignal({target.temporary});
    }
    OutputFile out(target);
    out.write(bytes.data(), bytes.size());
    // Comes last, once all the bytes have been handed over.
    out.commit();
    return 0;
  } catch (const BrokenPipe&) {
    // No return follows in this branch, so endByBrokenPipe must not come back.
    endByBrokenPipe();
  } catch (const OutputError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
}

// A command that writes a preset file to -o: refused on a terminal unless
// forced.
class WritingCommand : public Command {
 protected:
  WritingCommand(CLI::App& parent, const std::string& name, const std::string& description)
      : Command(parent, name, description) {}

  // CLI11 binds the option to output_ by reference. A subclass calls this in its constructor,
  // since output() and refused() read that field after parsing.
  void addOutputOption() {
    app()
        .add_option("-o,--output", output_, "Preset file to write; - for standard output")
        ->required();
  }
  void addForce() { addForceOption(app(), force_); }
  bool refused() const { return refusedTerminal(output_, force_, "the preset file"); }
  const std::string& output() const { return output_; }
  // The FIELD=VALUE settings checked, and the output: false, having said why, for a usage mistake.
  bool usable(const std::vector<std::string>& sets, std::vector<FieldSetting>& settings) const {
    // Runs before any input is read, so a mistyped setting or a terminal as output ends the
    // command without waiting on standard input. The parsed settings go to the caller, who applies
    // them once the image exists.
    try {
      settings = checkedSettings(sets, false);
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return false;
    }
    return !refused();
  }

 private:
  std::string output_;
  bool force_ = false;
};

// Decodes a preset into an image, turns that into JSON and prints it. The text is complete before
// the first byte goes out, so a preset that fails to decode leaves standard output empty.
class ShowCommand : public Command {
 public:
  explicit ShowCommand(CLI::App& parent) : Command(parent, "show", "Print a preset file as JSON.") {
    app().add_option("PRESET", path_, "Preset file")->required();
  }

  int run() override {
    try {
      const presetio::PresetImage image =
          presetio::decodeImage(presetio::readFileBytes(presetPath(path_)));
      if (image.ignoredBytes > 0) {
        // Goes to standard error, so that JSON piped from standard output still parses; the
        // command carries on and can still succeed.
        std::fprintf(stderr,
                     "kv2wav: %s: note: %zu bytes after the last block are not part of the "
                     "preset and are left out\n",
                     path_.c_str(), image.ignoredBytes);
      }
      const std::string text = presetio::formatJson(presetio::imageToJson(image));
      if (!writeBytes(stdout, text.data(), text.size())) {
        return fail("standard output", "cannot be written");
      }
      return 0;
    } catch (const presetio::InputError& e) {
      return fail(path_, e.what());
    }
  }

 private:
  std::string path_;
};

// Turns JSON into a preset image, applies the --set values on top and encodes it. The output is
// opened only after all of that has succeeded, so bad JSON or a bad field leaves an existing
// target alone.
class BuildCommand : public WritingCommand {
 public:
  explicit BuildCommand(CLI::App& parent)
      : WritingCommand(parent, "build", "Write a preset file from JSON.") {
    app().add_option("JSON", json_, "JSON file; - for standard input")->required();
    addOutputOption();
    // Each --set takes one value only. Otherwise, in `--set filter.cutoff=90 in.json`, the option
    // would take in.json as a second setting and the positional JSON argument would be missing.
    app()
        .add_option("--set", sets_, "FIELD=VALUE: a field by its JSON path (repeatable)")
        ->allow_extra_args(false);
    addForce();
  }

  int run() override {
    std::vector<FieldSetting> settings;
    if (!usable(sets_, settings)) {
      return kUsageError;
    }
    std::vector<uint8_t> bytes;
    try {
      presetio::PresetImage image = presetio::jsonToImage(presetio::parseJson(readText(json_)));
      // After the JSON is mapped and before encoding, so a setting wins over the file: with a
      // cutoff of 40 in the JSON, `--set filter.cutoff=90` stores 90.
      applySettings(image, settings);
      bytes = presetio::encodeImage(image);
    } catch (const presetio::InputError& e) {
      return fail(json_ == "-" ? "standard input" : json_, e.what());
    }
    return writeFile(output(), json_, bytes);
  }

 private:
  std::string json_;
  std::vector<std::string> sets_;
};

// Puts steps prepared from MIDI or cells into an existing preset's bytes through withSteps,
// without going through the JSON image that build and set use.
class NotesCommand : public WritingCommand {
 public:
  explicit NotesCommand(CLI::App& parent)
      : WritingCommand(parent, "notes", "Write a preset with its steps from MIDI or from cells.") {
    app().add_option("PRESET", preset_, "Preset file")->required();
    addOutputOption();
    // Left empty when the option is absent, which withSteps can tell from a given tempo; both ends
    // of the range are accepted.
    app()
        .add_option("--tempo", tempo_, "Tempo to store (default: the MIDI file's)")
        ->check(CLI::Range(1, 32767));
    addNotesOptions(app(), notes_);
    addForce();
  }

  // Neither option can be marked required by itself, since one is enough; this check covers the
  // pair and raises CLI11's own error for a missing option.
  void validate() const override {
    if (!notes_.given()) {
      throw CLI::RequiredError("--midi or --notes");
    }
  }

  int run() override {
    if (refused()) {
      return kUsageError;
    }
    std::vector<uint8_t> bytes;
    try {
      // The steps come first, so a mistake in the notes is reported before the preset is read.
      const PreparedSteps steps = prepareSteps(notes_);
      // The inner handler puts the preset's name on errors from reading or changing it. Errors
      // from prepareSteps concern the notes instead, so they reach the outer handler and are
      // printed without that name.
      try {
        bytes = withSteps(presetio::readFileBytes(presetPath(preset_)), steps, tempo_);
      } catch (const presetio::InputError& e) {
        return fail(preset_, e.what());
      }
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return 1;
    }
    return writeFile(output(), preset_, bytes);
  }

 private:
  std::string preset_;
  std::optional<int> tempo_;
  NotesOptions notes_;
};

// Decodes a preset, changes the named fields in the image and encodes it again. Like build, it
// opens the output only when the new bytes are complete, and writeFile refuses the input itself as
// the target.
class SetCommand : public WritingCommand {
 public:
  explicit SetCommand(CLI::App& parent)
      : WritingCommand(parent, "set", "Write a preset with fields changed.") {
    app().add_option("PRESET", preset_, "Preset file; - for standard input")->required();
    app()
        .add_option("FIELD=VALUE", sets_, "Fields by their JSON paths (filter.cutoff=90)")
        ->required();
    addOutputOption();
    addForce();
  }

  int run() override {
    std::vector<FieldSetting> settings;
    if (!usable(sets_, settings)) {
      return kUsageError;
    }
    std::vector<uint8_t> bytes;
    try {
      presetio::PresetImage image =
          presetio::decodeImage(presetio::readFileBytes(presetPath(preset_)));
      applySettings(image, settings);
      bytes = presetio::encodeImage(image);
    } catch (const presetio::InputError& e) {
      return fail(preset_, e.what());
    }
    return writeFile(output(), preset_, bytes);
  }

 private:
  std::string preset_;
  std::vector<std::string> sets_;
};

// As diff does: 0 the same, 1 different, 2 trouble.
class DiffCommand : public Command {
 public:
  explicit DiffCommand(CLI::App& parent)
      : Command(parent, "diff",
                "The fields that differ, one line each (exit 1 when they differ).") {
    app().add_option("A", paths_[0], "Preset file")->required();
    app().add_option("B", paths_[1], "Preset file")->required();
  }

  int run() override {
    presetio::PresetImage images[2];
    for (int i = 0; i < 2; ++i) {
      try {
        images[i] = presetio::decodeImage(presetio::readFileBytes(presetPath(paths_[i])));
      } catch (const presetio::InputError& e) {
        // The status from fail is dropped in favour of kUsageError, the trouble status, because 1
        // would tell a script that the presets differ. When A cannot be read, B is not tried.
        fail(paths_[i], e.what());
        return kUsageError;
      }
    }
    std::string text;
    for (const std::string& line : presetDifferences(images[0], images[1])) {
      text += line + "\n";
    }
    if (!writeBytes(stdout, text.data(), text.size())) {
      fail("standard output", "cannot be written");
      return kUsageError;
    }
    // The text doubles as the verdict: two differing fields give two lines and status 1, while
    // equal presets give no lines, print nothing and return 0.
    return text.empty() ? 0 : 1;
  }

 private:
  std::string paths_[2];
};

// Builds the whole listing before printing, so a failure in presetListing leaves no partial list
// or broken JSON on standard output.
class PresetsCommand : public Command {
 public:
  explicit PresetsCommand(CLI::App& parent)
      : Command(parent, "presets", "List the preset library (@category/name).") {
    app().add_option("CATEGORY", category_, "Only this category");
    app().add_flag("--json", json_, "The list as JSON");
  }

  int run() override {
    std::string text;
    try {
      text = presetListing(category_, json_);
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return 1;
    }
    if (!writeBytes(stdout, text.data(), text.size())) {
      return fail("standard output", "cannot be written");
    }
    return 0;
  }

 private:
  std::string category_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> makePresetsCommand(CLI::App& parent) {
  return std::make_unique<PresetsCommand>(parent);
}

// The commands are held by pointer because CLI11 keeps references to their fields: growing or
// moving the vector leaves the objects where they are. The caller must keep them alive until
// parsing and run are over.
std::vector<std::unique_ptr<Command>> makePresetCommands(CLI::App& parent) {
  CLI::App* preset = parent.add_subcommand("preset", "Convert between preset files and JSON.");
  // Exactly one subcommand must follow, so `kv2wav preset` alone is a parse error.
  preset->require_subcommand(1);
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(std::make_unique<ShowCommand>(*preset));
  commands.push_back(std::make_unique<BuildCommand>(*preset));
  commands.push_back(std::make_unique<SetCommand>(*preset));
  commands.push_back(std::make_unique<DiffCommand>(*preset));
  commands.push_back(std::make_unique<NotesCommand>(*preset));
  return commands;
}

}  // namespace kv::tool
