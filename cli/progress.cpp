/*
 * Draws a one-line progress display on standard error and redraws it in place. draw() limits how
 * often that happens, adds up finished and running work and hands the numbers to line(), which
 * fits verb, name, bar and times into the terminal's width. A signal handler only flags a resize,
 * and the next drawing measures the width again. clear() erases a drawn line, leaving the row free
 * for other output.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace kv::tool {

namespace {

constexpr int kLongestBar = 30;
constexpr int kShortestBar = 5;
constexpr long kFewestNameCharacters = 12;

// Starts true so that the first drawing measures the terminal.
std::atomic<bool> resized{true};

extern "C" void onResize(int) {
  resized = true;
}

// Characters, not bytes: a UTF-8 continuation byte starts none.
size_t characters(const std::string& s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

std::string firstCharacters(const std::string& s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Cuts before the lead byte of character n + 1, so a multi-byte character is never split.
    if ((s[i] & 0xc0) != 0x80 && seen++ == n) {
      return s.substr(0, i);
    }
  }
  return s;
}

std::string clockText(double seconds) {
  const long s = static_cast<long>(seconds);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

int terminalWidth() {
  winsize size{};
  // Fails when standard error is not a terminal; the width is then taken as 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

}  // namespace

ProgressBar::ProgressBar(bool shown, size_t total)
    : shown_(shown), total_(total), start_(std::chrono::steady_clock::now()) {
  if (shown_) {
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    // Lets system calls interrupted by a resize resume where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
  }
}

std::string ProgressBar::line(const Activity& first, double share, size_t finished, size_t total,
                              double elapsedSeconds, int width) {
  share = std::clamp(share, 0.0, 1.0);
  const std::string verb = first.writing ? "writing " : "rendering ";
  const bool estimate = share > 0.0 && elapsedSeconds >= 1.0;
  // Assumes a steady pace: 30 s at a share of 0.25 leaves 30 * 0.75 / 0.25 = 90 s, shown as
  // "1:30".
  const std::string left = estimate ? clockText(elapsedSeconds * (1.0 - share) / share) : "";
  const std::string count = total > 1 ? std::to_string(finished) + "/" + std::to_string(total) : "";
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
  // The full form while the name keeps a dozen characters, else a compact one.
  std::string tail = std::string(" ") + percent + "  " + clockText(elapsedSeconds) +
                     (estimate ? ", " + left + " left" : "") + (count.empty() ? "" : "  " + count);
  const long nameLength = static_cast<long>(characters(first.name));
  // One column stays free so that the line does not wrap, which would defeat redrawing in place.
  const long usable = static_cast<long>(width) - 1 - static_cast<long>(characters(verb));
  if (usable - static_cast<long>(characters(tail)) < std::min(nameLength, kFewestNameCharacters)) {
    tail = std::string(" ") + percent + " " + clockText(elapsedSeconds) +
           (estimate ? " ~" + left : "") + (count.empty() ? "" : " " + count);
  }
  const long room = usable - static_cast<long>(characters(tail));
  long bar = 0;
  long nameRoom = std::min(nameLength, std::max(room, 0L));
  // The 3 stands for " [" and "]". With 47 columns of room and a name of 10, 34 remain and the bar
  // takes its limit of 30; below 5 it is left out.
  if (room >= nameLength + 3 + kShortestBar) {
    bar = std::min<long>(kLongestBar, room - nameLength - 3);
  }
  std::string name = first.name;
  if (nameRoom < nameLength) {
    // The dots count towards the room, so they appear only if at least one character of the name
    // fits beside them.
    name = nameRoom > 3 ? firstCharacters(name, static_cast<size_t>(nameRoom - 3)) + "..."
                        : firstCharacters(name, static_cast<size_t>(nameRoom));
  }
  std::string text = verb + name;
  if (bar > 0) {
    const long filled = static_cast<long>(share * static_cast<double>(bar));
    text += " [" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(bar - filled), '-') + "]";
  }
  text += tail;
  // A last cut for terminals too narrow even for the compact form.
  return firstCharacters(text, static_cast<size_t>(std::max(width - 1, 0)));
}

void ProgressBar::draw(const std::vector<Activity>& running, size_t finished, bool force) {
  if (!shown_ || running.empty()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // At most one drawing per 100 ms unless forced; the first is never held back.
  if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) {
    return;
  }
  last_ = now;
  // Reads and resets the flag in one step, so a resize during the measurement is noticed next
  // time.
  if (resized.exchange(false)) {
    width_ = terminalWidth();
  }
  // Two finished and one half done out of four give 2.5 / 4, a share of 0.625.
  double done = static_cast<double>(finished);
  for (const Activity& a : running) {
    done += a.fraction;
  }
  const double share = total_ == 0 ? 1.0 : done / static_cast<double>(total_);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string text = line(running.front(), share, finished, total_, elapsed, width_);
  // Returns to the first column and erases to the end of the line, so a shorter text leaves no
  // remains.
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::clear() {
  if (drawn_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace kv::tool
