// The progress bar fits the terminal and says what is going on.
#include "progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "preset/preset.h"
#include "tool_run.h"

namespace kvtest {
namespace {

using kv::tool::Activity;
using kv::tool::ProgressBar;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" is 0xC3
// 0xA9: the first byte counts, the second does not, giving 1 where size() gives 2.
size_t characters(const std::string& s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// Calls the formatting function directly, with made-up times and widths, so no terminal or render
// is involved.
TEST(ToolProgress, TheLineFitsAndSaysWhatHappens) {
  struct Case {
    Activity first;
    double share;
    size_t finished, total;
    double elapsed;
    int width;
    // Each part is searched for from the end of the one before, so a part that is present but out
    // of order fails too.
    std::vector<std::string> parts;  // in this order
  };
  const Activity bass{"acid_bass.syn", 0.5, false};
  const Activity writing{"chorus_pad.syn", 0.95, true};
  const Activity wide{"a_very_long_preset_name_that_goes_on_and_on_and_on.syn", 0.2, false};
  const Activity accents{"éèêëéèêëéèêëéèêëéèêëéèêë.syn", 0.2, false};
  // The time left follows from the share done: 65 s at 90% leaves 65 * 0.1 / 0.9, about 7 s, and 3
  // s at 20% leaves 12 s. The percentage is the overall share, not the activity's own: the writing
  // case has 0.95 there and shows 90%. At 40 columns "left" gives way to "~" and long names are
  // cut with "...".
  const Case cases[] = {
      {bass,
       0.5,
       0,
       1,
       4,
       80,
       {"rendering acid_bass.syn [", "#####", "-----]", " 50%", "0:04", "0:04 left"}},
      {writing, 0.9, 3, 5, 65, 80, {"writing chorus_pad.syn", " 90%", "1:05", "0:07 left", "3/5"}},
      {bass, 0.25, 1, 5, 0.2, 40, {"rendering acid_bass.syn", " 25%", "0:00", "1/5"}},
      {wide, 0.2, 0, 2, 3, 40, {"rendering a_very", "...", " 20%", "0:03", "~0:12", "0/2"}},
      {accents, 0.2, 0, 1, 3, 40, {"rendering éèê", "...", " 20%"}},
      {wide, 0.2, 10, 200, 4000, 20, {"rendering"}},
      {bass, 0.5, 0, 1, 7200, 120, {"[", "]", "2:00:00, 2:00:00 left"}},
  };
  for (const Case& c : cases) {
    const std::string line =
        ProgressBar::line(c.first, c.share, c.finished, c.total, c.elapsed, c.width);
    // One column stays free, since filling the last one can make a terminal wrap, and a carriage
    // return would then no longer reach the start of the bar.
    EXPECT_LE(characters(line), static_cast<size_t>(c.width - 1)) << line;
    size_t at = 0;
    for (const std::string& part : c.parts) {
      const size_t found = line.find(part, at);
      EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in \"" << line << "\"";
      at = found == std::string::npos ? at : found + part.size();
    }
  }
}

TEST(ToolProgress, RedrawsInPlaceOnANarrowTerminal) {
  Scratch dir;
  std::vector<std::string> args = {"render", "-j", "1", "-o", dir.path("out/")};
  for (int i = 0; i < 8; ++i) {
    kv::Preset p = audiblePreset(i);
    // A slow tempo and a long tail stretch the renders, so that the bar is drawn again after the
    // terminal has narrowed.
    p.tempo = 20;
    p.tailTicks = 20000;
    args.push_back(dir.path("preset_with_a_long_name_" + std::to_string(i) + ".syn"));
    ASSERT_EQ(p.saveToFile(args.back().c_str(), 2, 15), 1);
  }
  winsize size{};
  size.ws_col = 40;
  size.ws_row = 24;
  int terminal = -1;
  // Flushed before the fork so that the child does not inherit a copy of pending output.
  std::fflush(nullptr);
  // The child gets the new terminal as its standard streams, already 40 columns wide; the parent
  // reads what it shows from `terminal`.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // execv wants mutable, null-terminated pointers. These point into `tool` and `args`, which
    // must stay unchanged until the call.
    std::vector<char*> argv;
    std::string tool = KV2WAV_TOOL;
    argv.push_back(tool.data());
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    // Reached only if execv fails. _exit keeps the child from running the test program's own
    // cleanup, and 127 fails the status check in the parent.
    _exit(127);
  }
  // After the first redraw the terminal narrows to 30 columns.
  std::string shown;
  bool narrowed = false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    // Once the child has closed its side, Linux reports an error here rather than end of file, so
    // both end the loop.
    if (n <= 0) {
      break;
    }
    shown.append(buffer, static_cast<size_t>(n));
    if (!narrowed && shown.find("rendering ") != std::string::npos) {
      size.ws_col = 30;
      ::ioctl(terminal, TIOCSWINSZ, &size);
      narrowed = true;
    }
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  size_t redraws = 0;
  std::string last;
  size_t start = 0;
  // Cuts the output at carriage returns and newlines. A redraw is a piece that starts with the
  // three-byte erase sequence ESC [ K, removed before the text is measured.
  while (start < shown.size()) {
    size_t end = shown.find_first_of("\r\n", start);
    end = end == std::string::npos ? shown.size() : end;
    std::string piece = shown.substr(start, end - start);
    if (piece.rfind("\033[K", 0) == 0) {
      piece.erase(0, 3);
      if (piece.rfind("rendering ", 0) == 0 || piece.rfind("writing ", 0) == 0) {
        ++redraws;
        last = piece;
        // Redraws from before and after the resize are mixed here, so each is held to the wider
        // limit, 40 - 1. Only the last is sure to be late enough for 30 - 1.
        EXPECT_LE(characters(piece), 39u) << piece;
        EXPECT_NE(piece.find('%'), std::string::npos) << piece;
      }
    }
    start = end + 1;
  }
  // With a single redraw, the last one would be the one that triggered the resize, and the
  // narrower limit below would not apply to it.
  EXPECT_GT(redraws, 1u) << shown;
  EXPECT_LE(characters(last), 29u) << last;
}

// Runs the tool on a terminal of `width` columns: what the terminal showed,
// and whether the tool ended with status 0.
std::pair<std::string, bool> onTerminal(std::vector<std::string> args, unsigned short width) {
  winsize size{};
  size.ws_col = width;
  size.ws_row = 24;
  int terminal = -1;
  std::fflush(nullptr);
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) {
    return {"", false};
  }
  if (pid == 0) {
    std::vector<char*> argv;
    std::string tool = KV2WAV_TOOL;
    argv.push_back(tool.data());
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Reads until the tool is done before waiting for it; waiting first could hang, with the tool
  // blocked on a full terminal buffer.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<size_t>(n));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A tool ended by a signal counts as failed, like one with a nonzero status.
  return {shown, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// On one worker the presets render a few at a time through one batch call,
// which may render one before another, and are written afterwards: the bar
// names one that renders, not one waiting in its call. The two long ones
// render first, in one call; their effects (one bypassed) keep them apart.
TEST(ToolProgress, TheBarNamesAPresetThatRenders) {
  Scratch dir;
  std::vector<std::string> args = {"render", "-j", "1", "-o", dir.path("out/")};
  for (int i = 0; i < 8; ++i) {
    kv::Preset p = audiblePreset(i);
    if (i < 2) {
      // p0 gets tempo 8 with its effects on, p1 tempo 10 with them bypassed.
      p.tempo = static_cast<int16_t>(8 + 2 * i);
      p.tailTicks = 30000;
      p.effects.fxBypass = static_cast<uint8_t>(i);
    }
    args.push_back(dir.path("p" + std::to_string(i) + ".syn"));
    ASSERT_EQ(p.saveToFile(args.back().c_str(), 2, 15), 1);
  }
  // At 120 columns these short names have room to appear uncut, as the searches below need.
  const auto [shown, ok] = onTerminal(args, 120);
  ASSERT_TRUE(ok) << shown;
  EXPECT_NE(shown.find("rendering p0.syn"), std::string::npos) << shown;
  EXPECT_NE(shown.find("rendering p1.syn"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kvtest
