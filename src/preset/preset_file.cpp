#include "preset/preset.h"

namespace kv {

int lastLoadError = 0;

}  // namespace kv
