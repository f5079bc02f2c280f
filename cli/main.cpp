// kv2wav: render synthesizer preset files to audio, inspect them, and write
// them as JSON and back.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "kv2wav.h"

// Exit codes: what the command's run() returns, kUsageError for a command line that cannot be
// used, and 1 for another exception.
int main(int argc, char** argv) {
  CLI::App app{"kv2wav: renders synthesizer preset files to 16-bit stereo 44,100 Hz audio."};
  app.set_version_flag("--version",
                       std::string("kv2wav ") + KV2WAV_TOOL_VERSION + ", library " + kvVersion());
  app.require_subcommand(1);
  // Before the subcommands are added: each takes its parent's.
  app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
    return "kv2wav: " + CLI::FailureMessage::simple(failed, e);
  });
  const std::vector<std::unique_ptr<kv::tool::Command>> commands = kv::tool::makeCommands(app);

  kv::tool::Command* chosen = nullptr;
  try {
    app.parse(argc, argv);
    for (const std::unique_ptr<kv::tool::Command>& c : commands) {
      if (c->chosen()) {
        chosen = c.get();
      }
    }
    if (chosen == nullptr) {
      throw CLI::RequiredError("a subcommand");
    }
    // Checked inside the parsing block, so a usage error found here is reported before the command
    // runs.
    chosen->validate();
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help and --version by throwing; exit() prints them and returns 0. Its
    // various error codes are folded into one.
    return app.exit(e) == 0 ? 0 : kv::tool::kUsageError;
  } catch (const kv::tool::UsageError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return kv::tool::kUsageError;
  }

  try {
    return chosen->run();
  } catch (const kv::tool::UsageError& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return kv::tool::kUsageError;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
}
