// kv2wav: render synthesizer preset files to audio, inspect them, and write
// them as JSON and back.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <thread>

#include "info.h"
#include "kv2wav.h"
#include "library.h"
#include "measure.h"
#include "names.h"
#include "notes_options.h"
#include "output_file.h"
#include "play.h"
#include "presetio/presetio.h"
#include "render.h"
#include "render_plan.h"
#include "silence.h"

namespace {

constexpr int kUsageError = 2;

int fail(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "kv2wav: %s: %s\n", what.c_str(), reason.c_str());
  return 1;
}

// Ends as `cat` does when the reader of standard output goes away.
[[noreturn]] void endByBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  _exit(141);
}

bool writeBytes(std::FILE* out, const void* data, size_t size) {
  if (std::fwrite(data, 1, size, out) == size && std::fflush(out) == 0) {
    return true;
  }
  if (errno == EPIPE) {
    endByBrokenPipe();
  }
  return false;
}

// As compressors do: bytes that would garble a terminal go there only when forced.
bool refusedTerminal(const std::string& output, bool force, const char* what) {
  if (output != "-" || force || ::isatty(STDOUT_FILENO) == 0) {
    return false;
  }
  std::fprintf(stderr,
               "kv2wav: standard output is a terminal: %s is not written there (redirect it, or "
               "add --force)\n",
               what);
  return true;
}

int showPreset(const std::string& path) {
  try {
    const kv::presetio::PresetImage image =
        kv::presetio::decodeImage(kv::presetio::readFileBytes(kv::tool::presetPath(path)));
    if (image.ignoredBytes > 0) {
      std::fprintf(stderr,
                   "kv2wav: %s: note: %zu bytes after the last block are not part of the "
                   "preset and are left out\n",
                   path.c_str(), image.ignoredBytes);
    }
    const std::string text = kv::presetio::formatJson(kv::presetio::imageToJson(image));
    if (!writeBytes(stdout, text.data(), text.size())) {
      return fail("standard output", "cannot be written");
    }
    return 0;
  } catch (const kv::presetio::InputError& e) {
    return fail(path, e.what());
  }
}

std::string readText(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), {});
  }
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The file an input argument names, also a library name, for telling it from the target.
std::string inputFile(const std::string& input) {
  try {
    return kv::tool::resolvePreset(input);
  } catch (const kv::presetio::InputError&) {
    return input;
  }
}

int writeFile(const std::string& path, const std::string& input,
              const std::vector<uint8_t>& bytes) {
  try {
    const kv::tool::OutputTarget target = kv::tool::planTarget(path, "0");
    struct stat st;
    if (input != "-" && target.exists && ::stat(inputFile(input).c_str(), &st) == 0 &&
        target.id == kv::tool::FileId{st.st_dev, st.st_ino}) {
      return fail(path, "is the input; it is not written over");
    }
    if (!target.temporary.empty()) {
      kv::tool::removeOnSignal({target.temporary});
    }
    kv::tool::OutputFile out(target);
    out.write(bytes.data(), bytes.size());
    out.commit();
    return 0;
  } catch (const kv::tool::BrokenPipe&) {
    endByBrokenPipe();
  } catch (const kv::tool::OutputError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
}

int buildPreset(const std::string& jsonPath, const std::string& presetPath,
                const std::vector<kv::tool::FieldSetting>& settings) {
  std::vector<uint8_t> bytes;
  try {
    kv::presetio::PresetImage image =
        kv::presetio::jsonToImage(kv::presetio::parseJson(readText(jsonPath)));
    kv::tool::applySettings(image, settings);
    bytes = kv::presetio::encodeImage(image);
  } catch (const kv::presetio::InputError& e) {
    return fail(jsonPath == "-" ? "standard input" : jsonPath, e.what());
  }
  return writeFile(presetPath, jsonPath, bytes);
}

int setFields(const std::string& presetPath, const std::vector<kv::tool::FieldSetting>& settings,
              const std::string& outputPath) {
  std::vector<uint8_t> bytes;
  try {
    kv::presetio::PresetImage image =
        kv::presetio::decodeImage(kv::presetio::readFileBytes(kv::tool::presetPath(presetPath)));
    kv::tool::applySettings(image, settings);
    bytes = kv::presetio::encodeImage(image);
  } catch (const kv::presetio::InputError& e) {
    return fail(presetPath, e.what());
  }
  return writeFile(outputPath, presetPath, bytes);
}

// As diff does: 0 the same, 1 different, 2 trouble.
int diffPresets(const std::string& a, const std::string& b) {
  kv::presetio::PresetImage images[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    try {
      images[i] =
          kv::presetio::decodeImage(kv::presetio::readFileBytes(kv::tool::presetPath(*paths[i])));
    } catch (const kv::presetio::InputError& e) {
      fail(*paths[i], e.what());
      return kUsageError;
    }
  }
  std::string text;
  for (const std::string& line : kv::tool::presetDifferences(images[0], images[1])) {
    text += line + "\n";
  }
  if (!writeBytes(stdout, text.data(), text.size())) {
    fail("standard output", "cannot be written");
    return kUsageError;
  }
  return text.empty() ? 0 : 1;
}

int writeNotes(const std::string& presetPath, const kv::tool::NotesOptions& notes,
               std::optional<int> tempo, const std::string& outputPath) {
  std::vector<uint8_t> bytes;
  try {
    const kv::tool::PreparedSteps steps = kv::tool::prepareSteps(notes);
    try {
      bytes = kv::tool::withSteps(kv::presetio::readFileBytes(kv::tool::presetPath(presetPath)),
                                  steps, tempo);
    } catch (const kv::presetio::InputError& e) {
      return fail(presetPath, e.what());
    }
  } catch (const kv::presetio::InputError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
  return writeFile(outputPath, presetPath, bytes);
}

// Several presets: their summaries one after another, as a JSON array with
// --json; a preset that cannot be read is reported and the others shown.
int showInfo(const std::vector<std::string>& paths, bool json) {
  int status = 0;
  kv::presetio::Json all = kv::presetio::Json::array();
  std::string text;
  std::vector<std::string> warnings;
  for (const std::string& path : paths) {
    try {
      kv::presetio::Json summary = kv::tool::summarize(kv::tool::presetPath(path));
      summary["file"] = path;
      kv::tool::addRenderLength(summary, kv::tool::presetPath(path));
      const std::string warning =
          kv::tool::silenceWarning(kv::tool::presetPath(path), summary.value("legacy", false));
      if (!warning.empty()) {
        warnings.push_back("kv2wav: " + path + ": warning: " + warning + "\n");
      }
      if (json) {
        all.push_back(summary);
      } else {
        text += (text.empty() ? "" : "\n") + kv::tool::describeSummary(summary);
      }
    } catch (const kv::presetio::InputError& e) {
      status = fail(path, e.what());
    }
  }
  if (json && !all.empty()) {
    text = kv::presetio::formatJson(paths.size() == 1 ? all[0] : all);
  }
  if (!writeBytes(stdout, text.data(), text.size())) {
    return fail("standard output", "cannot be written");
  }
  for (const std::string& w : warnings) {
    std::fputs(w.c_str(), stderr);
  }
  return status;
}

int listPresets(const std::string& category, bool json) {
  std::string text;
  try {
    text = kv::tool::presetListing(category, json);
  } catch (const kv::presetio::InputError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
  if (!writeBytes(stdout, text.data(), text.size())) {
    return fail("standard output", "cannot be written");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kv2wav: renders synthesizer preset files to 16-bit stereo 44,100 Hz audio."};
  app.set_version_flag("--version",
                       std::string("kv2wav ") + KV2WAV_TOOL_VERSION + ", library " + kvVersion());
  app.require_subcommand(1);
  // Before the subcommands are added: each takes its parent's.
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "kv2wav: " + CLI::FailureMessage::simple(failed, e);
  });

  kv::tool::RenderSettings settings;
  settings.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::string format;
  std::string key;
  CLI::App* render = app.add_subcommand("render", "Render presets to audio files.");
  render->add_option("PRESET", settings.presets, "Preset files")->required();
  render->add_option("-o,--output", settings.output,
                     "Output file (replaced if it exists); a folder (existing, or ending in / and "
                     "made if needed), which several presets need; - for standard output");
  const auto keyCheck = [](const std::string& text) {
    return kv::presetio::parseKey(text) ? std::string() : kv::presetio::keyRefusal(text);
  };
  render->add_option("--key", key, "Key to play at: 0 (C0) to 108 (C9), or a name such as F#2")
      ->check(keyCheck, "KEY");
  render->add_option("--tempo", settings.tempo, "Tempo in beats per minute")
      ->check(CLI::Range(1, 32767));
  render->add_flag("--single-note", settings.singleNote,
                   "Play one note at the key even if the preset has a sequence");
  render
      ->add_option("--format", format,
                   "wav, flac, aiff, ogg, opus, mp3 or raw (default: the -o name's extension, "
                   "else wav)")
      ->check(CLI::IsMember({"wav", "flac", "aiff", "ogg", "opus", "mp3", "raw"}));
  render->add_flag("--force-format", settings.forceFormat,
                   "Write --format even when the -o name's extension says otherwise");
  render->add_flag("-n,--no-clobber", settings.noClobber, "Skip presets whose output file exists");
  render
      ->add_option("-j,--jobs", settings.jobs,
                   "Cores to use: renders at once, idle ones shared by the renders (default: "
                   "number of cores)")
      ->check(CLI::Range(1, 1024));
  std::string maxMemory;
  render
      ->add_option("--max-memory", maxMemory,
                   "Memory for the render buffers held at once, such as 4G (default: half the "
                   "physical memory)")
      ->check(
          [](const std::string& text) {
            return kv::tool::parseMemorySize(text) ? std::string()
                                                   : "a size such as 512M or 4G, not " + text;
          },
          "SIZE");
  render->add_flag("-q,--quiet", settings.quiet, "Print nothing but errors");
  kv::tool::NotesOptions renderNotes;
  kv::tool::addNotesOptions(*render, renderNotes);
  kv::tool::addOutputOptions(*render, settings.extras.output);
  render
      ->add_option("--max-seconds", settings.extras.maxSeconds,
                   "Refuse, before rendering, a render longer than this")
      ->check(CLI::Range(0.001, 1e7));
  std::vector<std::string> renderSets;
  render->add_option("--set", renderSets, "FIELD=VALUE: a field by its JSON path (repeatable)")
      ->allow_extra_args(false);
  render->add_option("--manifest", settings.extras.manifest,
                     "Write one JSON line per preset: inputs, options, versions, hashes");
  render->add_flag("--hash", settings.extras.hash,
                   "Print the SHA-256 of the library's buffer (16-bit PCM, before any processing)");
  bool force = false;
  const char* forceHelp = "Write to standard output (-o -) even when it is a terminal";
  render->add_flag("--force", force, forceHelp);

  kv::tool::MeasureSettings measureSettings;
  kv::tool::NotesOptions measureNotes;
  CLI::App* measure =
      app.add_subcommand("measure", "Render without writing audio; print levels and loudness.");
  measure->add_option("PRESET", measureSettings.presets, "Preset files; - for standard input")
      ->required();
  measure->add_flag("--json", measureSettings.json, "One JSON object per preset and line");
  std::string measureKey;
  measure
      ->add_option("--key", measureKey, "Key to play at: 0 (C0) to 108 (C9), or a name such as F#2")
      ->check(keyCheck, "KEY");
  measure->add_option("--tempo", measureSettings.tempo, "Tempo in beats per minute")
      ->check(CLI::Range(1, 32767));
  measure->add_flag("--single-note", measureSettings.singleNote,
                    "Play one note at the key even if the preset has a sequence");
  kv::tool::addNotesOptions(*measure, measureNotes);
  std::vector<std::string> measureSets;
  measure->add_option("--set", measureSets, "FIELD=VALUE: a field by its JSON path (repeatable)")
      ->allow_extra_args(false);
  measure
      ->add_option("--max-seconds", measureSettings.extras.maxSeconds,
                   "Refuse, before rendering, a render longer than this")
      ->check(CLI::Range(0.001, 1e7));

  kv::tool::PlaySettings playSettings;
  std::string playKey;
  CLI::App* play = app.add_subcommand("play", "Play a preset through the sound card, live.");
  play->add_option("PRESET", playSettings.preset, "Preset file; - for standard input")->required();
  kv::tool::addNotesOptions(*play, playSettings.notes);
  play->add_option("--key", playKey, "Key to play at: 0 (C0) to 108 (C9), or a name such as F#2")
      ->check(keyCheck, "KEY");
  play->add_option("--tempo", playSettings.tempo, "Tempo in beats per minute")
      ->check(CLI::Range(1, 32767));
  play->add_flag("--loop", playSettings.loop, "Repeat the passes until Ctrl-C");
  play->add_flag("--watch", playSettings.watch,
                 "Reload the preset when its file changes, at the next bar");
  play->add_option("--device", playSettings.device, "ALSA device (default: default)");

  std::vector<std::string> infoPaths;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Show what presets play.");
  info->add_option("PRESET", infoPaths, "Preset files")->required();
  info->add_flag("--json", infoJson, "The summary as JSON");

  std::string presetsCategory;
  bool presetsJson = false;
  CLI::App* presets = app.add_subcommand("presets", "List the preset library (@category/name).");
  presets->add_option("CATEGORY", presetsCategory, "Only this category");
  presets->add_flag("--json", presetsJson, "The list as JSON");

  CLI::App* preset = app.add_subcommand("preset", "Convert between preset files and JSON.");
  preset->require_subcommand(1);
  std::string showPath;
  CLI::App* show = preset->add_subcommand("show", "Print a preset file as JSON.");
  show->add_option("PRESET", showPath, "Preset file")->required();
  std::string jsonPath;
  std::string outputPath;
  CLI::App* build = preset->add_subcommand("build", "Write a preset file from JSON.");
  build->add_option("JSON", jsonPath, "JSON file; - for standard input")->required();
  build->add_option("-o,--output", outputPath, "Preset file to write; - for standard output")
      ->required();
  std::vector<std::string> buildSets;
  build->add_option("--set", buildSets, "FIELD=VALUE: a field by its JSON path (repeatable)")
      ->allow_extra_args(false);
  build->add_flag("--force", force, forceHelp);

  std::string setPreset;
  std::string setOutput;
  std::vector<std::string> setFieldTexts;
  CLI::App* set = preset->add_subcommand("set", "Write a preset with fields changed.");
  set->add_option("PRESET", setPreset, "Preset file; - for standard input")->required();
  set->add_option("FIELD=VALUE", setFieldTexts, "Fields by their JSON paths (filter.cutoff=90)")
      ->required();
  set->add_option("-o,--output", setOutput, "Preset file to write; - for standard output")
      ->required();
  set->add_flag("--force", force, forceHelp);

  std::string diffA;
  std::string diffB;
  CLI::App* diff = preset->add_subcommand(
      "diff", "The fields that differ, one line each (exit 1 when they differ).");
  diff->add_option("A", diffA, "Preset file")->required();
  diff->add_option("B", diffB, "Preset file")->required();

  std::string notesPreset;
  std::string notesOutput;
  std::optional<int> notesTempo;
  kv::tool::NotesOptions notesOptions;
  CLI::App* notes =
      preset->add_subcommand("notes", "Write a preset with its steps from MIDI or from cells.");
  notes->add_option("PRESET", notesPreset, "Preset file")->required();
  notes->add_option("-o,--output", notesOutput, "Preset file to write; - for standard output")
      ->required();
  notes->add_option("--tempo", notesTempo, "Tempo to store (default: the MIDI file's)")
      ->check(CLI::Range(1, 32767));
  kv::tool::addNotesOptions(*notes, notesOptions);
  notes->add_flag("--force", force, forceHelp);

  try {
    app.parse(argc, argv);
    if (*notes && !notesOptions.given()) {
      throw CLI::RequiredError("--midi or --notes");
    }
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsageError;
  } catch (const kv::tool::UsageError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return kUsageError;
  }

  std::vector<kv::tool::FieldSetting> settingsGiven;
  try {
    settingsGiven = kv::tool::checkedSettings(*render    ? renderSets
                                              : *measure ? measureSets
                                              : *set     ? setFieldTexts
                                                         : buildSets,
                                              *render || *measure);
  } catch (const kv::presetio::InputError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return kUsageError;
  }
  settings.extras.settings = settingsGiven;
  measureSettings.extras.settings = settingsGiven;
  if (refusedTerminal(*render ? settings.output : "", force, "the audio") ||
      refusedTerminal(*build   ? outputPath
                      : *set   ? setOutput
                      : *notes ? notesOutput
                               : "",
                      force, "the preset file")) {
    return kUsageError;
  }

  try {
    if (*render) {
      if (std::count(settings.presets.begin(), settings.presets.end(), "-") > 0 &&
          (settings.presets.size() > 1 || settings.output.empty())) {
        std::fprintf(stderr, "kv2wav: a preset from standard input (-) renders alone, with -o\n");
        return kUsageError;
      }
      if (renderNotes.given()) {
        try {
          settings.extras.notes = renderNotes;
          settings.extras.steps = kv::tool::prepareSteps(renderNotes);
        } catch (const kv::presetio::InputError& e) {
          std::fprintf(stderr, "kv2wav: %s\n", e.what());
          return 1;
        }
      }
      if (!format.empty()) {
        settings.format = kv::tool::formatFromName(format);
      }
      if (!key.empty()) {
        settings.key = *kv::presetio::parseKey(key);
      }
      settings.memoryBudget = maxMemory.empty() ? kv::tool::defaultMemoryBudget()
                                                : *kv::tool::parseMemorySize(maxMemory);
      return kv::tool::render(settings);
    }
    if (*measure) {
      if (std::count(measureSettings.presets.begin(), measureSettings.presets.end(), "-") > 1) {
        std::fprintf(stderr, "kv2wav: standard input (-) holds one preset\n");
        return kUsageError;
      }
      if (measureNotes.given()) {
        try {
          measureSettings.extras.steps = kv::tool::prepareSteps(measureNotes);
        } catch (const kv::presetio::InputError& e) {
          std::fprintf(stderr, "kv2wav: %s\n", e.what());
          return 1;
        }
      }
      if (!measureKey.empty()) {
        measureSettings.key = *kv::presetio::parseKey(measureKey);
      }
      return kv::tool::measure(measureSettings);
    }
    if (*play) {
      if (!playKey.empty()) {
        playSettings.key = *kv::presetio::parseKey(playKey);
      }
      return kv::tool::play(playSettings);
    }
    if (*info) {
      return showInfo(infoPaths, infoJson);
    }
    if (*show) {
      return showPreset(showPath);
    }
    if (*presets) {
      return listPresets(presetsCategory, presetsJson);
    }
    if (*notes) {
      return writeNotes(notesPreset, notesOptions, notesTempo, notesOutput);
    }
    if (*set) {
      return setFields(setPreset, settingsGiven, setOutput);
    }
    if (*diff) {
      return diffPresets(diffA, diffB);
    }
    return buildPreset(jsonPath, outputPath, settingsGiven);
  } catch (const kv::tool::UsageError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return kUsageError;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
}
