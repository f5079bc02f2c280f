// Suggestions for a misspelt name: the known names nearest to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::presetio {

// Up to `most` names within a few edits of `typed` (a letter added, left
// out, changed, or two swapped), the nearest first, ties in the order given.
std::vector<std::string> nearestNames(std::string_view typed, const std::vector<std::string>& names,
                                      size_t most = 3);

// "; did you mean "a"?", "; did you mean "a" or "b"?", or "" for none.
std::string didYouMean(const std::vector<std::string>& names);

}  // namespace kv::presetio
