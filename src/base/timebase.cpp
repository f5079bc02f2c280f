#include "base/timebase.h"

namespace kv {

double samplesPerTick = 44.1;

}  // namespace kv
