/*
 * Builds the list of subcommands and gives them shared helpers for errors and output. A write that
 * meets a broken pipe does not return to the command: it ends the process as the signal would.
 */
#include "command.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kv::tool {

std::vector<std::unique_ptr<Command>> makeCommands(CLI::App& tool) {
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(makeRenderCommand(tool));
  commands.push_back(makeMeasureCommand(tool));
  commands.push_back(makePlayCommand(tool));
  commands.push_back(makeInfoCommand(tool));
  commands.push_back(makePresetsCommand(tool));
  for (std::unique_ptr<Command>& c : makePresetCommands(tool)) {
    commands.push_back(std::move(c));
  }
  return commands;
}

int fail(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "kv2wav: %s: %s\n", what.c_str(), reason.c_str());
  return 1;
}

void endByBrokenPipe() {
  // The default action comes back first, because raise would simply return while SIGPIPE is
  // ignored. If the signal is blocked, _exit gives the status a shell reports for it: 128 + 13 =
  // 141.
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  _exit(141);
}

bool writeBytes(std::FILE* out, const void* data, size_t size) {
  // Without the flush, small data could stay in the buffer and its error would miss this result.
  if (std::fwrite(data, 1, size, out) == size && std::fflush(out) == 0) {
    return true;
  }
  if (errno == EPIPE) {
    endByBrokenPipe();
  }
  return false;
}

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

void addForceOption(CLI::App& command, bool& force) {
  command.add_flag("--force", force, "Write to standard output (-o -) even when it is a terminal");
}

}  // namespace kv::tool
