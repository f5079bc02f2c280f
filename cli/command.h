// The tool's subcommands. Each is one Command: it adds itself and its options
// to the command line, and runs when the command line names it. main makes
// every command, parses, and runs the one chosen.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "usage_error.h"

namespace kv::tool {

// The exit status of a usage mistake.
constexpr int kUsageError = 2;

class Command {
 public:
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The command line names this command.
  bool chosen() const { return app_->parsed(); }
  // After parsing, what the options' own checks cannot state: CLI::ParseError.
  virtual void validate() const {}
  // The exit status. UsageError is a usage mistake (status 2), any other
  // exception a failure (status 1).
  virtual int run() = 0;

 protected:
  Command(CLI::App& parent, const std::string& name, const std::string& description)
      : app_(parent.add_subcommand(name, description)) {}
  CLI::App& app() const { return *app_; }

 private:
  CLI::App* app_;
};

// One of each subcommand, in the order of the help: render, measure, play,
// info, presets, and preset show, build, set, diff and notes under `preset`.
std::vector<std::unique_ptr<Command>> makeCommands(CLI::App& tool);

std::unique_ptr<Command> makeRenderCommand(CLI::App& parent);
std::unique_ptr<Command> makeMeasureCommand(CLI::App& parent);
std::unique_ptr<Command> makePlayCommand(CLI::App& parent);
std::unique_ptr<Command> makeInfoCommand(CLI::App& parent);
// `presets`: the preset library.
std::unique_ptr<Command> makePresetsCommand(CLI::App& parent);
// `preset` and its subcommands.
std::vector<std::unique_ptr<Command>> makePresetCommands(CLI::App& parent);

// What commands share.

// "kv2wav: WHAT: REASON" on standard error; returns 1.
int fail(const std::string& what, const std::string& reason);

// Ends as `cat` does when the reader of standard output goes away.
[[noreturn]] void endByBrokenPipe();

// Writes and flushes; false when the system refuses (a broken pipe ends the tool).
bool writeBytes(std::FILE* out, const void* data, size_t size);

// As compressors do: bytes that would garble a terminal go there only when
// forced. True, with the message given, when `output` is standard output on
// a terminal and not forced.
bool refusedTerminal(const std::string& output, bool force, const char* what);

// `--force` for a command that writes to standard output.
void addForceOption(CLI::App& command, bool& force);

}  // namespace kv::tool
