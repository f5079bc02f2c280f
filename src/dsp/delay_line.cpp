/*
 * Each line owns one calloc block, and moves null the source so that no block is freed twice.
 */
#include "dsp/delay_line.h"

#include <cstdlib>

namespace kv {

// size_ is computed from slots_, so slots_ must stay declared first; a zero or negative count
// allocates nothing.
DelayLine::DelayLine(int32_t slots)
    : slots_(slots > 0 ? static_cast<double*>(
                             std::calloc(static_cast<std::size_t>(slots), sizeof(double)))
                       : nullptr),
      size_(slots_ != nullptr ? slots : 0) {}

DelayLine::~DelayLine() {
  std::free(slots_);
}

DelayLine::DelayLine(DelayLine&& other) noexcept : slots_(other.slots_), size_(other.size_) {
  other.slots_ = nullptr;
  other.size_ = 0;
}

DelayLine& DelayLine::operator=(DelayLine&& other) noexcept {
  // Without this test a self-move would free the line's own samples.
  if (this != &other) {
    std::free(slots_);
    slots_ = other.slots_;
    size_ = other.size_;
    other.slots_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

}  // namespace kv
