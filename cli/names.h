// Words the tool shows for numbers of the preset and the library.
#pragma once

#include <cstddef>
#include <string>

namespace kv::tool {

// "1 frame", "2 frames": a count with its noun, plural by an s.
std::string counted(size_t count, const std::string& noun);

}  // namespace kv::tool
