/*
 * Holds one table of the live controls and turns stored values into text. build fills the table on
 * the first call of liveControls, and liveControl searches it by path. liveValueText then picks
 * the conversion by the control's display, with number, time, pitch and raised doing the
 * formatting. The table does not change once built, so pointers into it remain valid.
 */
#include "presetio/live_controls.h"

#include <cmath>
#include <cstdlib>

namespace kv::presetio {

namespace {

using D = ValueDisplay;

constexpr int32_t kFull = 255;
constexpr int32_t kLongest = 32767;
constexpr double kSampleRate = 44100;
constexpr int32_t kTicksTempo = 120;            // a tick is a millisecond at this tempo
constexpr const char* kMinus = "\xe2\x88\x92";  // U+2212, as wide as the plus

// The order of the push_back calls is the order the fronts get. LiveControl holds bare char
// pointers, so the texts must outlive the table; string literals do.
std::vector<LiveControl> build() {
  std::vector<LiveControl> out;
  static const char* const kOscillators[3] = {"Osc 1", "Osc 2", "Osc 3"};
  static const char* const kPaths[3][6] = {
      {"generators.0.mixLevel", "generators.0.tune", "generators.0.width", "generators.0.lfoDepth",
       "generators.0.envDepth", "generators.0.glide"},
      {"generators.1.mixLevel", "generators.1.tune", "generators.1.width", "generators.1.lfoDepth",
       "generators.1.envDepth", "generators.1.glide"},
      {"generators.2.mixLevel", "generators.2.tune", "generators.2.width", "generators.2.lfoDepth",
       "generators.2.envDepth", "generators.2.glide"}};
  for (int g = 0; g < 3; ++g) {
    const char* row = kOscillators[g];
    out.push_back({kPaths[g][0], "Oscillators", row, "level", "%", D::ofFull, 0, kFull});
    // Stored in cents, so the range is 48 semitones each way.
    out.push_back({kPaths[g][1], "Oscillators", row, "tune", "st", D::cents, -4800, 4800});
    out.push_back({kPaths[g][2], "Oscillators", row, "width", "%", D::percent, 0, 100});
    // The stored step is 12 cents, so the ends at 255 read as 30 semitones and 60 cents each way.
    out.push_back(
        {kPaths[g][3], "Oscillators", row, "LFO depth", "st", D::twelveCents, -kFull, kFull});
    out.push_back(
        {kPaths[g][4], "Oscillators", row, "envelope depth", "st", D::twelveCents, -kFull, kFull});
    // A step is 25 samples, about 0.57 ms at 44,100 Hz; the upper end of 4000 steps reads "2.27
    // s".
    out.push_back({kPaths[g][5], "Oscillators", row, "glide", "ms", D::glide, 0, 4000});
  }
  // The value is a period although the text is a frequency: a larger value reads as a slower rate,
  // and 0 reads "stopped".
  out.push_back({"generators.3.tune", "Modulator", "LFO", "rate", "Hz", D::rate, 0, kLongest});
  out.push_back({"generators.3.width", "Modulator", "LFO", "width", "%", D::percent, 0, 100});
  static const char* const kEnvelopes[3] = {"Amplitude", "Pitch", "Filter"};
  static const char* const kTimes[3][4] = {
      {"envelopes.0.times.0", "envelopes.0.times.1", "envelopes.0.times.2", "envelopes.0.times.3"},
      {"envelopes.1.times.0", "envelopes.1.times.1", "envelopes.1.times.2", "envelopes.1.times.3"},
      {"envelopes.2.times.0", "envelopes.2.times.1", "envelopes.2.times.2", "envelopes.2.times.3"}};
  static const char* const kLevels[3][4] = {{"envelopes.0.levels.0", "envelopes.0.levels.1",
                                             "envelopes.0.levels.2", "envelopes.0.levels.3"},
                                            {"envelopes.1.levels.0", "envelopes.1.levels.1",
                                             "envelopes.1.levels.2", "envelopes.1.levels.3"},
                                            {"envelopes.2.levels.0", "envelopes.2.levels.1",
                                             "envelopes.2.levels.2", "envelopes.2.levels.3"}};
  static const char* const kTimeLabels[4] = {"time 1", "time 2", "time 3", "time 4"};
  static const char* const kLevelLabels[4] = {"level 1", "level 2", "level 3", "level 4"};
  for (int e = 0; e < 3; ++e) {
    // Times and levels alternate: time 1, level 1, time 2, level 2 and so on.
    for (int k = 0; k < 4; ++k) {
      out.push_back(
          {kTimes[e][k], "Envelopes", kEnvelopes[e], kTimeLabels[k], "ms", D::time, 0, kLongest});
      out.push_back(
          {kLevels[e][k], "Envelopes", kEnvelopes[e], kLevelLabels[k], "%", D::ofFull, 0, kFull});
    }
  }
  const auto filter = [&](const char* path, const char* label, ValueDisplay display, int32_t min,
                          int32_t max) {
    out.push_back({path, "Filter", "", label, "%", display, min, max});
  };
  filter("filter.cutoff", "cutoff", D::ofFull, 0, kFull);
  filter("filter.resonance", "resonance", D::ofFull, 0, kFull);
  filter("filter.envDepth", "envelope depth", D::ofFull, -kFull, kFull);
  filter("filter.lfoDepth", "LFO depth", D::ofFull, -kFull, kFull);
  filter("filter.drive", "drive", D::ofFull, 0, kFull);
  filter("filter.lowLevel", "low pass", D::ofFull, 0, kFull);
  filter("filter.bandLevel", "band pass", D::ofFull, 0, kFull);
  filter("filter.highLevel", "high pass", D::ofFull, 0, kFull);
  filter("filter.slew", "slew", D::percent, 0, 100);
  filter("filter.outputLevel", "output level", D::percent, 0, 200);
  const auto effect = [&](const char* path, const char* label, const char* unit,
                          ValueDisplay display, int32_t max) {
    out.push_back({path, "Effects", "", label, unit, display, 0, max});
  };
  effect("effects.fxMix", "wet", "%", D::percent, 100);
  effect("effects.fxDelay", "echo time", "ms", D::time, 4000);
  effect("effects.fxFeedback", "echo feedback", "%", D::percent, 100);
  effect("effects.fxDepth", "chorus depth", "%", D::percent, 100);
  effect("effects.fxPeriod", "chorus rate", "Hz", D::rate, kLongest);
  effect("effects.fxSpread", "stereo spread", "%", D::percent, 100);
  effect("effects.fxFilterMix", "filter mix", "%", D::percent, 100);
  effect("effects.fxFrequency", "filter frequency", "%", D::percent, 100);
  effect("effects.fxResonance", "filter resonance", "%", D::percent, 100);
  out.push_back({"outputGain", "Output", "", "gain", "%", D::percent, 0, 3000});
  out.push_back({"smoothing", "Output", "", "smoothing", "%", D::percent, 0, 100});
  // The gain is 1 + value / 64, so 0 reads "+0 dB", 64 doubles the level and reads "+6 dB", and
  // 255 reads "+14 dB".
  out.push_back({"accentLevel", "Output", "", "accent level", "dB", D::accentGain, 0, kFull});
  // A step here is 2/255 of the cutoff range in percent terms halved again by the 50 in
  // liveValueText: 255 reads "+50 % cutoff" and the end at 510 reads "+100 % cutoff".
  out.push_back(
      {"accentCutoff", "Output", "", "accent cutoff", "% cutoff", D::accentCutoff, 0, 2 * kFull});
  out.push_back({"live.accentVelocity", "Output", "", "accent from velocity", "velocity",
                 D::velocity, 1, 127});
  return out;
}

// With at most `digits` decimals, rounded half away from zero; decimals that
// are all zero are left out ("2", "1.50", "−3.5").
std::string number(double v, int digits) {
  long long scale = 1;
  for (int i = 0; i < digits; ++i) {
    scale *= 10;
  }
  // Rounding comes before the choice of sign, so a small negative value that rounds to zero gets
  // no minus: a filter envelope depth of -1 is -0.39 % and reads "0 %".
  const long long scaled = std::llround(v * static_cast<double>(scale));
  std::string text = scaled < 0 ? kMinus : "";
  text += std::to_string(std::llabs(scaled) / scale);
  if (const long long part = std::llabs(scaled) % scale; part != 0) {
    // For 2.08 with two digits, scaled is 208 and part is 8; 8 + 100 gives "108", and dropping the
    // 1 leaves "08".
    const std::string decimals = std::to_string(part + scale);  // the leading 1 keeps the zeros
    text += '.';
    text += decimals.substr(1);
  }
  return text;
}

// "+" before a number that is never below 0.
std::string raised(const std::string& amount, const char* unit) {
  std::string text = "+";
  text += amount;
  text += unit;
  return text;
}

std::string time(double ms) {
  // Short times keep one decimal because whole milliseconds would be too coarse there: 2.5 reads
  // "2.5 ms", 240 reads "240 ms" and 1250 reads "1.25 s".
  return ms >= 1000 ? number(ms / 1000, 2) + " s" : number(ms, ms < 10 ? 1 : 0) + " ms";
}

std::string pitch(int32_t cents) {
  const int32_t c = std::abs(cents);
  // The sign is written apart from the semitones because -50 / 100 is 0 and would lose it: -50
  // reads "−0 st 50 c". Zero takes the plus.
  std::string text = cents < 0 ? kMinus : "+";
  text += std::to_string(c / 100);
  text += " st";
  if (c % 100 != 0) {
    text += ' ';
    text += std::to_string(c % 100);
    text += " c";
  }
  return text;
}

}  // namespace

const std::vector<LiveControl>& liveControls() {
  // Built once, on the first call, and shared by later callers.
  static const std::vector<LiveControl> built = build();
  return built;
}

const LiveControl* liveControl(std::string_view path) {
  for (const LiveControl& c : liveControls()) {
    // Compares the characters, not the pointers, since path is a string_view.
    if (path == c.path) {
      return &c;
    }
  }
  return nullptr;
}

std::string liveValueText(const LiveControl& control, int32_t value, int32_t tempo) {
  // Ticks to milliseconds: 500 ticks last 500 ms at 120 BPM, 1000 ms at 60 and 250 ms at 240. A
  // tempo below 1 is replaced first, which also keeps zero out of the division. Of the cases
  // below, time and rate use the result.
  const double ms = static_cast<double>(value) * kTicksTempo / (tempo >= 1 ? tempo : kTicksTempo);
  switch (control.display) {
    case D::ofFull:
      return number(value * 100.0 / kFull, 0) + " %";
    case D::percent:
      return std::to_string(value) + " %";
    case D::time:
      return time(ms);
    case D::rate:
      // 480 ticks at 120 BPM are 480 ms, and 1000 / 480 reads "2.08 Hz". The test keeps a period
      // of 0 from dividing.
      return ms > 0 ? number(1000 / ms, 2) + " Hz" : "stopped";
    case D::cents:
      return pitch(value);
    case D::twelveCents:
      return pitch(value * 12);
    case D::glide:
      return time(value * 25 * 1000.0 / kSampleRate);
    case D::accentGain:
      return raised(number(20 * std::log10(1 + value / 64.0), 1), " dB");
    case D::accentCutoff:
      return raised(number(value * 50.0 / kFull, 0), " % cutoff");
    case D::velocity:
      // Velocity shares the return after the switch, so the function returns a text on each path.
      break;
  }
  return "velocity " + std::to_string(value);
}

}  // namespace kv::presetio
