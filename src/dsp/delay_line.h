// A line of samples that starts zero whichever way its owner was made: its slots are
// allocated zeroed when the line is built, from calloc, which takes a block this large as
// fresh pages from the system without writing them, so a page is touched only when the line
// first uses it.
#pragma once

#include <cstdint>

namespace kv {

class DelayLine {
 public:
  // Empty (allocated() false) when the memory cannot be had.
  explicit DelayLine(int32_t slots);
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  // The slots move; the line moved from is empty.
  DelayLine(DelayLine&& other) noexcept;
  DelayLine& operator=(DelayLine&& other) noexcept;

  bool allocated() const { return slots_ != nullptr; }
  int32_t size() const { return size_; }
  double* slots() { return slots_; }
  const double* slots() const { return slots_; }

 private:
  double* slots_;
  int32_t size_;  // slots, 0 when empty
};

}  // namespace kv
