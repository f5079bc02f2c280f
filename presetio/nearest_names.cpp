/*
 * Finds the known names closest to a mistyped one and phrases them as a question. nearestNames
 * measures each name with editDistance and keeps those tied at the smallest distance; didYouMean
 * joins them.
 */
#include "presetio/nearest_names.h"

#include <algorithm>

namespace kv::presetio {

namespace {

// Edits from a to b, with two swapped neighbours as one edit; any count
// above `limit` is returned as limit + 1.
size_t editDistance(std::string_view a, std::string_view b, size_t limit) {
  // Each added or dropped letter changes the length by one, so the difference in length is a lower
  // bound on the edits.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) {
    return limit + 1;
  }
  // Rows for i - 2, i - 1 and i; the swap case reaches back two.
  std::vector<size_t> before(b.size() + 1), row(b.size() + 1), next(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    next[0] = i;
    size_t smallest = next[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        next[j] = std::min(next[j], before[j - 2] + 1);
      }
      smallest = std::min(smallest, next[j]);
    }
    // Later rows cannot get back under the limit. A swap skips this row, but an entry low enough
    // to help would have kept this row within the limit too.
    if (smallest > limit) {
      return limit + 1;
    }
    before.swap(row);
    row.swap(next);
  }
  return std::min(row[b.size()], limit + 1);
}

}  // namespace

std::vector<std::string> nearestNames(std::string_view typed, const std::vector<std::string>& names,
                                      size_t most) {
  // A name that is short for its length of edits would match almost anything.
  const size_t limit = std::max<size_t>(2, typed.size() / 4);
  // Tightens as nearer names turn up and becomes the next limit: distances 2, 1, 1 drop the first
  // name and keep the other two.
  size_t best = limit;
  std::vector<std::string> found;
  for (const std::string& name : names) {
    const size_t d = editDistance(typed, name, best);
    if (d > best) {
      continue;
    }
    if (d < best) {
      best = d;
      found.clear();
    }
    if (found.size() < most) {
      found.push_back(name);
    }
  }
  return found;
}

std::string didYouMean(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "; did you mean " : i + 1 == names.size() ? " or " : ", ";
    text += "\"" + names[i] + "\"";
  }
  return text.empty() ? text : text + "?";
}

}  // namespace kv::presetio
