#include "dsp/delay_line.h"

#include <cstdlib>

namespace kv {

DelayLine::DelayLine(int32_t slots)
    : slots_(slots > 0 ? static_cast<double*>(
                             std::calloc(static_cast<std::size_t>(slots), sizeof(double)))
                       : nullptr),
      size_(slots_ != nullptr ? slots : 0) {}

DelayLine::~DelayLine() {
  std::free(slots_);
}

}  // namespace kv
