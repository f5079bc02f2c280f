// Seeded random presets drawn from the ranges of bench/preset_ranges.json, as
// the tool's preset JSON. Draw i of seed s is the same on every machine and
// does not depend on the other draws; another implementation gives the same
// presets when it takes its numbers from DrawSource in the order draw() does.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kv::bench {

using Json = nlohmann::ordered_json;

// SplitMix64 from the SplitMix64 output of seed + (index + 1) x 0x9E3779B97F4A7C15:
// so mixed, the numbers of draw i + 1 are not those of draw i one place on. A whole number
// from lo to hi is lo + next() mod (hi - lo + 1); a share p holds when
// (next() >> 11) x 2^-53 < p.
class DrawSource {
 public:
  DrawSource(uint64_t seed, uint64_t index);
  uint64_t next();
  int32_t between(int32_t lo, int32_t hi);
  bool chance(double share);

 private:
  uint64_t state;
};

class RandomPresets {
 public:
  // ranges: the parsed ranges file; an empty profile is its defaultProfile.
  // std::runtime_error names an unknown profile or a missing or malformed
  // entry.
  RandomPresets(const Json& ranges, const std::string& profile);

  Json draw(uint64_t seed, uint64_t index) const;

  // The ranges file of the source tree (KV2WAV_PRESET_RANGES at build time).
  static Json defaultRanges();

 private:
  struct Range {
    std::vector<Json> choices;  // empty: lo..hi
    int32_t lo = 0;
    int32_t hi = 0;
  };
  // [lo, hi] or {"choice": [...]}; nothing for anything else.
  static std::optional<Range> rangeOf(const Json& v);
  const Range& range(const std::string& name) const;
  double share(const std::string& name) const;
  int32_t value(DrawSource& d, const std::string& name) const;
  Json pick(DrawSource& d, const std::string& name) const;

  std::map<std::string, Range> ranges;
  std::map<std::string, double> shares;
};

}  // namespace kv::bench
