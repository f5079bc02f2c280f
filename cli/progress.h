// The progress bar of `kv2wav render`: one line on standard error, redrawn
// in place, never wider than the terminal (re-read after SIGWINCH).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kv::tool {

struct Activity {
  std::string name;  // the preset's file name
  double fraction = 0;
  bool writing = false;
};

class ProgressBar {
 public:
  // Drawn only when `shown` (standard error is a terminal and not --quiet).
  ProgressBar(bool shown, size_t total);

  // `running` lists the renders in progress, oldest first.
  void draw(const std::vector<Activity>& running, size_t finished, bool force);
  void clear();

  // The line for a terminal of `width` columns; at most width - 1 wide.
  static std::string line(const Activity& first, double share, size_t finished, size_t total,
                          double elapsedSeconds, int width);

 private:
  bool shown_;
  size_t total_;
  bool drawn_ = false;
  int width_ = 80;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace kv::tool
