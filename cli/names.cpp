/*
 * Joins a count and its noun; zero takes the plural too.
 */
#include "names.h"

namespace kv::tool {

std::string counted(size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace kv::tool
