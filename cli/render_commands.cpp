// The commands that ask the library about presets: render, measure, play, info.
#include <algorithm>
#include <thread>

#include "command.h"
#include "info.h"
#include "measure.h"
#include "play.h"
#include "render.h"
#include "render_plan.h"
#include "request_options.h"
#include "silence.h"

namespace kv::tool {

namespace {

class RenderCommand : public Command {
 public:
  explicit RenderCommand(CLI::App& parent)
      : Command(parent, "render", "Render presets to audio files.") {
    settings_.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CLI::App& c = app();
    c.add_option("PRESET", settings_.presets, "Preset files")->required();
    c.add_option("-o,--output", settings_.output,
                 "Output file (replaced if it exists); a folder (existing, or ending in / and "
                 "made if needed), which several presets need; - for standard output");
    request_.addTo(c);
    c.add_option("--format", format_,
                 "wav, flac, aiff, ogg, opus, mp3 or raw (default: the -o name's extension, "
                 "else wav)")
        ->check(CLI::IsMember({"wav", "flac", "aiff", "ogg", "opus", "mp3", "raw"}));
    c.add_flag("--force-format", settings_.forceFormat,
               "Write --format even when the -o name's extension says otherwise");
    c.add_flag("-n,--no-clobber", settings_.noClobber, "Skip presets whose output file exists");
    c.add_option("-j,--jobs", settings_.jobs,
                 "Cores to use: renders at once, idle ones shared by the renders (default: "
                 "number of cores)")
        ->check(CLI::Range(1, 1024));
    c.add_option("--max-memory", maxMemory_,
                 "Memory for the render buffers held at once, such as 4G (default: half the "
                 "physical memory)")
        ->check(
            [](const std::string& text) {
              return parseMemorySize(text) ? std::string()
                                           : "a size such as 512M or 4G, not " + text;
            },
            "SIZE");
    c.add_flag("-q,--quiet", settings_.quiet, "Print nothing but errors");
    addOutputOptions(c, settings_.extras.output);
    c.add_option("--manifest", settings_.extras.manifest,
                 "Write one JSON line per preset: inputs, options, versions, hashes");
    c.add_flag("--hash", settings_.extras.hash,
               "Print the SHA-256 of the library's buffer (16-bit PCM, before any processing)");
    addForceOption(c, force_);
  }

  int run() override {
    try {
      settings_.extras.settings = request_.checkedSettings();
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return kUsageError;
    }
    if (refusedTerminal(settings_.output, force_, "the audio")) {
      return kUsageError;
    }
    if (std::count(settings_.presets.begin(), settings_.presets.end(), "-") > 0 &&
        (settings_.presets.size() > 1 || settings_.output.empty())) {
      std::fprintf(stderr, "kv2wav: a preset from standard input (-) renders alone, with -o\n");
      return kUsageError;
    }
    try {
      request_.fill(settings_);
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return 1;
    }
    if (!format_.empty()) {
      settings_.format = formatFromName(format_);
    }
    settings_.memoryBudget =
        maxMemory_.empty() ? defaultMemoryBudget() : *parseMemorySize(maxMemory_);
    return render(settings_);
  }

 private:
  RenderSettings settings_;
  RequestOptions request_;
  std::string format_;
  std::string maxMemory_;
  bool force_ = false;
};

class MeasureCommand : public Command {
 public:
  explicit MeasureCommand(CLI::App& parent)
      : Command(parent, "measure", "Render without writing audio; print levels and loudness.") {
    CLI::App& c = app();
    c.add_option("PRESET", settings_.presets, "Preset files; - for standard input")->required();
    c.add_flag("--json", settings_.json, "One JSON object per preset and line");
    request_.addTo(c);
  }

  int run() override {
    try {
      settings_.extras.settings = request_.checkedSettings();
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return kUsageError;
    }
    if (std::count(settings_.presets.begin(), settings_.presets.end(), "-") > 1) {
      std::fprintf(stderr, "kv2wav: standard input (-) holds one preset\n");
      return kUsageError;
    }
    try {
      request_.fill(settings_);
    } catch (const presetio::InputError& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      return 1;
    }
    return measure(settings_);
  }

 private:
  MeasureSettings settings_;
  RequestOptions request_;
};

class PlayCommand : public Command {
 public:
  explicit PlayCommand(CLI::App& parent)
      : Command(parent, "play", "Play a preset through the sound card, live.") {
    CLI::App& c = app();
    c.add_option("PRESET", settings_.preset, "Preset file; - for standard input")->required();
    addNotesOptions(c, settings_.notes);
    addKeyAndTempo(c, key_, settings_.tempo);
    c.add_flag("--loop", settings_.loop, "Repeat the passes until Ctrl-C");
    c.add_flag("--watch", settings_.watch,
               "Reload the preset when its file changes, at the next bar");
    c.add_option("--device", settings_.device, "ALSA device (default: default)");
  }

  int run() override {
    if (!key_.empty()) {
      settings_.key = *presetio::parseKey(key_);
    }
    return play(settings_);
  }

 private:
  PlaySettings settings_;
  std::string key_;
};

// Several presets: their summaries one after another, as a JSON array with
// --json; a preset that cannot be read is reported and the others shown.
class InfoCommand : public Command {
 public:
  explicit InfoCommand(CLI::App& parent) : Command(parent, "info", "Show what presets play.") {
    app().add_option("PRESET", paths_, "Preset files")->required();
    app().add_flag("--json", json_, "The summary as JSON");
  }

  int run() override {
    int status = 0;
    presetio::Json all = presetio::Json::array();
    std::string text;
    std::vector<std::string> warnings;
    for (const std::string& path : paths_) {
      try {
        presetio::Json summary = summarize(presetPath(path));
        summary["file"] = path;
        addRenderLength(summary, presetPath(path));
        const std::string warning =
            silenceWarning(presetPath(path), summary.value("legacy", false));
        if (!warning.empty()) {
          warnings.push_back("kv2wav: " + path + ": warning: " + warning + "\n");
        }
        if (json_) {
          all.push_back(summary);
        } else {
          text += (text.empty() ? "" : "\n") + describeSummary(summary);
        }
      } catch (const presetio::InputError& e) {
        status = fail(path, e.what());
      }
    }
    if (json_ && !all.empty()) {
      text = presetio::formatJson(paths_.size() == 1 ? all[0] : all);
    }
    if (!writeBytes(stdout, text.data(), text.size())) {
      return fail("standard output", "cannot be written");
    }
    for (const std::string& w : warnings) {
      std::fputs(w.c_str(), stderr);
    }
    return status;
  }

 private:
  std::vector<std::string> paths_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> makeRenderCommand(CLI::App& parent) {
  return std::make_unique<RenderCommand>(parent);
}

std::unique_ptr<Command> makeMeasureCommand(CLI::App& parent) {
  return std::make_unique<MeasureCommand>(parent);
}

std::unique_ptr<Command> makePlayCommand(CLI::App& parent) {
  return std::make_unique<PlayCommand>(parent);
}

std::unique_ptr<Command> makeInfoCommand(CLI::App& parent) {
  return std::make_unique<InfoCommand>(parent);
}

}  // namespace kv::tool
