/*
 * Turns a table of probabilities and value ranges into random synthesizer presets as JSON,
 * reproducibly for a given seed and index. The constructor checks the base tables and lays one
 * profile over them; after that draw() only reads them, with its own DrawSource per call, so
 * presets can be drawn in any order with the same result. Within a preset each decision takes the
 * next number of that one stream, through share() for yes-or-no choices and pick() or value() for
 * settings. Errors in the tables are thrown as exceptions, some of them only once a draw needs the
 * entry.
 */
#include "random_presets.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace kv::bench {

namespace {

// The SplitMix64 output function. Each step can be undone, so different states never give the same
// output.
uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// The start state is mixed because next() advances by the same constant that separates the
// indexes: unmixed, the stream of index 1 would be that of index 0 shifted by one number.
DrawSource::DrawSource(uint64_t seed, uint64_t index)
    : state(mix(seed + (index + 1) * 0x9E3779B97F4A7C15ull)) {}

uint64_t DrawSource::next() {
  return mix(state += 0x9E3779B97F4A7C15ull);
}

// Both ends are included: for -3 to 3 the span is 7 and the remainder 0 to 6 is added to -3. Needs
// lo <= hi, since hi = lo - 1 would make the span 0 and divide by it. The subtraction is done in
// 64 bits so that wide ranges do not overflow.
int32_t DrawSource::between(int32_t lo, int32_t hi) {
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
}

// The top 53 bits, as many as a double holds exactly, scaled to 0 up to but excluding 1. A share
// of 0 is therefore never met and a share of 1 always is, yet both use up a number.
bool DrawSource::chance(double share) {
  return static_cast<double>(next() >> 11) * 0x1p-53 < share;
}

RandomPresets::RandomPresets(const Json& file, const std::string& profile) {
  // Always throws, so the code after a failed check is not reached and may rely on it, as *r does
  // below.
  auto fail = [](const std::string& what) { throw std::runtime_error("preset ranges: " + what); };
  // Each contains() comes before its [], which on a const Json must not be given a missing key.
  if (!file.contains("shares") || !file["shares"].is_object() || !file.contains("ranges") ||
      !file["ranges"].is_object() || !file.contains("profiles")) {
    fail("needs the objects shares, ranges and profiles");
  }
  for (const auto& [name, v] : file["shares"].items()) {
    if (!v.is_number() || v.get<double>() < 0.0 || v.get<double>() > 1.0) {
      fail("share " + name + " is not a number from 0 to 1");
    }
    shares[name] = v.get<double>();
  }
  for (const auto& [name, v] : file["ranges"].items()) {
    std::optional<Range> r = rangeOf(v);
    if (!r) {
      fail("range " + name + " is neither [lo, hi] nor {\"choice\": [...]}");
    }
    ranges[name] = *r;
  }
  const std::string chosen = profile.empty() ? file.value("defaultProfile", "") : profile;
  const Json& profiles = file["profiles"];
  if (!profiles.contains(chosen)) {
    fail("no profile " + chosen);
  }
  // A profile replaces just the entries it names, and each must already be in the base tables, so
  // a misspelt name fails here. The form of the value decides: a number from 0 to 1 sets a share,
  // a pair or choice sets a range.
  for (const auto& [name, v] : profiles[chosen].items()) {
    if (shares.count(name) != 0 && v.is_number() && v.get<double>() >= 0.0 &&
        v.get<double>() <= 1.0) {
      shares[name] = v.get<double>();
    } else if (std::optional<Range> r = rangeOf(v); r && ranges.count(name) != 0) {
      ranges[name] = *r;
    } else {
      fail("profile " + chosen + " sets " + name + ", which is neither a share nor a range");
    }
  }
}

// Non-empty choices are what tells pick() to ignore lo and hi, hence the refusal of an empty list.
// Pairs must be ordered, as between() requires, and fit 16 bits; they are compared as 64-bit
// numbers before being narrowed.
std::optional<RandomPresets::Range> RandomPresets::rangeOf(const Json& v) {
  Range r;
  if (v.is_object() && v.contains("choice") && v["choice"].is_array() && !v["choice"].empty()) {
    r.choices.assign(v["choice"].begin(), v["choice"].end());
  } else if (v.is_array() && v.size() == 2 && v[0].is_number_integer() &&
             v[1].is_number_integer() && v[0].get<int64_t>() <= v[1].get<int64_t>() &&
             v[0].get<int64_t>() >= -32768 && v[1].get<int64_t>() <= 32767) {
    r.lo = v[0].get<int32_t>();
    r.hi = v[1].get<int32_t>();
  } else {
    return std::nullopt;
  }
  return r;
}

Json RandomPresets::defaultRanges() {
  std::ifstream in(KV2WAV_PRESET_RANGES);
  std::stringstream text;
  text << in.rdbuf();
  // A file that did not open leaves the stream failed, so one check after the read is enough. An
  // empty or malformed file passes it and makes parse() throw instead.
  if (!in) {
    throw std::runtime_error(std::string("cannot read ") + KV2WAV_PRESET_RANGES);
  }
  return Json::parse(text.str());
}

const RandomPresets::Range& RandomPresets::range(const std::string& name) const {
  auto it = ranges.find(name);
  if (it == ranges.end()) {
    throw std::runtime_error("preset ranges: no range " + name);
  }
  return it->second;
}

double RandomPresets::share(const std::string& name) const {
  auto it = shares.find(name);
  if (it == shares.end()) {
    throw std::runtime_error("preset ranges: no share " + name);
  }
  return it->second;
}

// Takes one number from the stream in either form, even when there is a single choice.
Json RandomPresets::pick(DrawSource& d, const std::string& name) const {
  const Range& r = range(name);
  if (r.choices.empty()) {
    return d.between(r.lo, r.hi);
  }
  return r.choices[static_cast<size_t>(d.between(0, static_cast<int32_t>(r.choices.size()) - 1))];
}

// Choices may hold any JSON, so whole numbers are checked here, at the draw, and not when the
// tables are loaded.
int32_t RandomPresets::value(DrawSource& d, const std::string& name) const {
  const Json v = pick(d, name);
  if (!v.is_number_integer()) {
    throw std::runtime_error("preset ranges: " + name + " must give whole numbers");
  }
  return v.get<int32_t>();
}

// The order of the draws is part of the result: adding, removing or moving one changes everything
// drawn after it for the same seed and index. Options not taken skip their draws, through ?: and
// the short-circuit of && and ||.
Json RandomPresets::draw(uint64_t seed, uint64_t index) const {
  DrawSource d(seed, index);
  auto is = [&](const char* name) { return d.chance(share(name)); };
  auto v = [&](const char* name) { return value(d, name); };
  auto flag = [&](const char* name) { return is(name) ? 1 : 0; };

  Json p = Json::object();
  const bool sequence = is("sequence");
  const bool everyEffect = is("everyEffect");
  const bool someEffects = !everyEffect && is("someEffects");
  const int32_t key = v("key");
  p["tempo"] = v("tempo");
  p["key"] = key;

  int32_t passTicks = 0;
  if (sequence) {
    const int32_t bars = v("bars");
    Json notes = Json::array(), slide = Json::array(), accent = Json::array();
    for (int32_t s = 0; s < bars * 16; ++s) {
      // A note on the first step of each bar keeps every bar in the pass.
      const bool rest = s % 16 != 0 && is("rest");
      // -1 marks a rest, so the clamp also keeps a low note from becoming one; key 70 with offset
      // 5 gives 72, not 75.
      notes.push_back(rest ? -1 : std::clamp(key + v("noteOffset"), 0, 72));
      slide.push_back(is("slide") ? (is("glide") ? 2 : 1) : 0);
      accent.push_back(flag("accent"));
    }
    p["sequenceOff"] = 0;
    p["notes"] = notes;
    p["slide"] = slide;
    p["accent"] = accent;
    p["accentLevel"] = v("accentLevel");
    p["accentCutoff"] = v("accentCutoff");
    p["retriggerAmpEnv"] = flag("retriggerAmpEnv");
    p["retriggerFilterEnv"] = flag("retriggerFilterEnv");
    p["repeatCount"] = v("passes");
    // A bar counts 2000 ticks, 125 for each of its 16 steps.
    passTicks = bars * 2000;
  } else {
    p["sequenceOff"] = 1;
    p["repeatCount"] = 1;
    passTicks = v("noteTicks");
  }

  // Attack to full level, decay to a sustain held through the pass (or the
  // note), then the release.
  const int32_t attack = v("attackTicks"), decay = v("decayTicks"), release = v("releaseTicks");
  const int32_t sustain = v("sustainLevel");
  // For a single note the hold is what the other stages leave: 3000 ticks with attack 100, decay
  // 400 and release 500 hold for 2000. If they already exceed the note it is 0, and the envelope
  // outlasts noteTicks.
  const int32_t hold = sequence ? passTicks : std::max(0, passTicks - attack - decay - release);
  Json envelopes = Json::array();
  envelopes.push_back(
      {{"times", {attack, decay, hold, release}}, {"levels", {255, sustain, sustain, 0}}});
  // An unused envelope still gets an entry, marked off, so that the filter's stays third in the
  // array.
  envelopes.push_back(is("pitchEnvelope")
                          ? Json{{"times", {0, v("decayTicks")}}, {"levels", {255, 0}}, {"off", 0}}
                          : Json{{"off", 1}});

  bool on[3] = {true, false, false};
  Json generators = Json::array();
  Json follow = Json::array();
  for (int i = 0; i < 3; ++i) {
    on[i] = i == 0 || is("oscillator");
    // Entries for silent oscillators keep both arrays in step with on[] and the LFO fourth among
    // the generators.
    if (!on[i]) {
      generators.push_back({{"off", 1}});
      follow.push_back(0);
      continue;
    }
    Json g = {{"off", 0}};
    g["shape"] = v("shape");
    g["width"] = v("width");
    // Drawn in a statement of its own because C++ does not fix which operand of + is evaluated
    // first, and the two draws must not swap.
    const int32_t tune = v("tune");
    g["tune"] = tune + v("fineTune");
    g["mixLevel"] = v("mixLevel");
    g["addOctave"] = flag("waveFlag");
    g["addUpper"] = flag("waveFlag");
    g["detune"] = flag("waveFlag");
    g["glide"] = is("oscillatorGlide") ? v("glide") : 0;
    g["lfoDepth"] = is("oscillatorLfo") ? v("pitchLfoDepth") : 0;
    g["envDepth"] = is("oscillatorEnv") ? v("pitchEnvDepth") : 0;
    // Only this shape draws harmonic levels. The whole-number division makes the upper ones
    // weaker: a draw of 100 gives 100 for the first, 50 for the second and 33 for the third.
    if (g["shape"] == 4) {
      Json levels = Json::array();
      for (int h = 0; h < 16; ++h) {
        levels.push_back(v("harmonicLevel") / (h + 1));
      }
      g["harmonicLevels"] = levels;
    }
    generators.push_back(g);
    follow.push_back(sequence ? flag("followSequence") : 0);
  }
  // Runs after the loop since it needs to know whether the next oscillator is on as well.
  for (int i = 0; i < 2; ++i) {
    if (on[i] && on[i + 1] && is("modulates")) {
      generators[i]["linkDepth"] = v("linkDepth");
    }
  }
  generators.push_back({{"off", 0},
                        {"shape", v("lfoShape")},
                        {"tune", v("lfoPeriod")},
                        {"width", v("width")},
                        {"detune", flag("waveFlag")}});
  p["generators"] = generators;
  p["followSequence"] = follow;

  if (is("voiceFilter")) {
    // Kept in variables because each decides two things: envelope the depth and the third
    // envelope's entry, twoStage its own flag and whether the second damping is drawn.
    const bool envelope = is("filterEnvelope");
    const bool twoStage = is("twoStage");
    p["filterMode"] = is("postSmoother") ? 8789 : 8788;
    p["filter"] = {{"cutoff", v("cutoff")},
                   {"resonance", v("resonance")},
                   {"envDepth", envelope ? v("filterEnvDepth") : 0},
                   {"lfoDepth", is("filterLfo") ? v("filterLfoDepth") : 0},
                   {"lowLevel", v("filterLevel")},
                   {"bandLevel", is("bandPass") ? v("filterLevel") : 0},
                   {"highLevel", is("highPass") ? v("filterLevel") : 0},
                   {"drive", is("drive") ? v("drive") : 0},
                   {"twoStage", twoStage ? 1 : 0},
                   {"saturate", flag("saturate")},
                   {"slew", v("filterSlew")},
                   {"outputLevel", v("filterOutputLevel")},
                   {"fixedSecondDamping", twoStage ? flag("waveFlag") : 0}};
    envelopes.push_back(envelope ? Json{{"times", {v("attackTicks"), v("decayTicks")}},
                                        {"levels", {255, v("sustainLevel")}},
                                        {"off", 0}}
                                 : Json{{"off", 1}});
  } else {
    p["filterMode"] = 8787;
    envelopes.push_back({{"off", 1}});
  }
  p["envelopes"] = envelopes;

  uint16_t options = 0;
  if (everyEffect || someEffects) {
    auto effect = [&]() { return everyEffect || is("effect"); };
    Json e = {{"fxBypass", 0},
              {"fxMix", v("fxMix")},
              {"fxDelay", v("fxDelay")},
              {"fxSpread", v("fxSpread")},
              {"fxPeriod", v("fxPeriod")}};
    // Remembered because the first render option below is drawn only with an echo present.
    const bool echo = effect();
    e["fxFeedback"] = echo ? v("fxFeedback") : 0;
    e["fxDepth"] = effect() ? v("fxDepth") : 0;
    const bool filter = effect();
    e["fxFilterMix"] = filter ? v("fxFilterMix") : 0;
    e["fxResonance"] = v("fxResonance");
    e["fxFrequency"] = v("fxFrequency");
    e["fxFilterType"] = v("fxFilterType");
    e["fxNotch"] = flag("waveFlag");
    e["fxSweepRange"] = filter && effect() ? v("fxSweepRange") : 0;
    // The drawn text is itself the key to set, so fxPan has to be a choice of strings, and at most
    // one pan effect is switched on.
    if (effect()) {
      e[pick(d, "fxPan").get<std::string>()] = 1;
    }
    e["fxInvert"] = flag("waveFlag");
    p["effects"] = e;
    if (everyEffect || (echo && is("effect"))) {
      options |= 1;
    }
  } else {
    p["effects"] = {{"fxBypass", 1}};
  }
  // Parsed as (everyEffect || is("smoothing")) ? ... : 0.
  p["smoothing"] = everyEffect || is("smoothing") ? v("smoothing") : 0;
  p["outputGain"] = v("outputGain");
  // Drawn even with everyEffect, unlike the other option bits, so such a preset ends with options
  // 13 (1 + 4 + 8) or 15.
  if (is("releasePass")) {
    options |= 2;
  }
  if (everyEffect || is("normalise")) {
    options |= 4;
  }
  if (everyEffect || is("fades")) {
    options |= 8;
  }
  p["renderOptions"] = options;
  p["tailTicks"] = v("tailTicks");
  p["doubleLength"] = flag("halfRate");
  p["freeRunPhase"] = flag("freeRunPhase");
  return p;
}

}  // namespace kv::bench
