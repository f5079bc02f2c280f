/*
 * Turns a fixed table of sections, rows and parameter paths into knob positions, and tells where
 * the browser's tabs and chips and the piano keys lie. build() matches the table's paths against
 * the names the engine reports and gives a found one its index; layout() does this once and keeps
 * the result. Positions and hit tests are in logical coordinates, so a window point must be
 * converted before it comes to knobAt or keyAt.
 */
#include "editor_layout.h"

#include <algorithm>
#include <map>

#include "kv2wav.h"
#include "presetio/live_controls.h"

namespace kv2wav::editor {

namespace {

constexpr const char* kModeName = "mode";
// The window does not see the preset's tempo: times read as at 120 BPM, where
// a tick is a millisecond.
constexpr int32_t kShownTempo = 120;

struct RowSpec {
  const char* title;
  std::vector<std::string> paths;
};

struct SectionSpec {
  const char* title;
  Box box;
  float titleWidth;  // room for the rows' titles
  float cell;        // across a knob
  float rowHeight;
  std::vector<RowSpec> rows;
};

std::vector<std::string> oscillator(int g) {
  const std::string p = "generators." + std::to_string(g) + ".";
  return {p + "mixLevel", p + "tune", p + "width", p + "lfoDepth", p + "envDepth", p + "glide"};
}

// The four times come first, then the four levels. A row of them is 40 + 8 * 49 = 432 wide in the
// section's 756.
std::vector<std::string> envelope(int e) {
  const std::string p = "envelopes." + std::to_string(e) + ".";
  std::vector<std::string> paths;
  for (const char* part : {"times.", "levels."}) {
    for (int k = 0; k < 4; ++k) {
      paths.push_back(p + part + std::to_string(k));
    }
  }
  return paths;
}

std::vector<SectionSpec> sections() {
  return {
      {"Oscillators & modulator",
       {8, 36, 340, 228},
       40,
       49,
       50,
       {{"Osc 1", oscillator(0)},
        {"Osc 2", oscillator(1)},
        {"Osc 3", oscillator(2)},
        {"LFO", {"generators.3.tune", "generators.3.width"}}}},
      {"Envelopes",
       {356, 36, 756, 228},
       40,
       49,
       64,
       {{"Amp", envelope(0)}, {"Pitch", envelope(1)}, {"Filter", envelope(2)}}},
      {"Filter",
       {8, 268, 300, 140},
       10,
       56,
       56,
       {{"",
         {"filter.cutoff", "filter.resonance", "filter.envDepth", "filter.lfoDepth",
          "filter.drive"}},
        {"",
         {"filter.outputLevel", "filter.lowLevel", "filter.bandLevel", "filter.highLevel",
          "filter.slew"}}}},
      {"Effects",
       {316, 268, 286, 140},
       3,
       56,
       56,
       {{"",
         {"effects.fxMix", "effects.fxFeedback", "effects.fxDelay", "effects.fxDepth",
          "effects.fxSpread"}},
        {"",
         {"effects.fxPeriod", "effects.fxFilterMix", "effects.fxFrequency",
          "effects.fxResonance"}}}},
      {"Output",
       {610, 268, 182, 140},
       4,
       58,
       56,
       {{"", {"outputGain", "smoothing", kModeName}},
        {"", {"accentLevel", "accentCutoff", "live.accentVelocity"}}}},
  };
}

Layout build() {
  std::map<std::string, int32_t> indexes;
  const int32_t count = kvParameterCount();
  for (int32_t i = 0; i < count; ++i) {
    KvParameterInfo info{};
    if (kvParameterInfo(i, &info) == 1) {
      indexes[info.name] = i;
    }
  }
  // The mode is not one of the engine's parameters and takes the index after the last of them. The
  // window compares a knob's index with Instrument::modeParameter(), so the two must agree.
  indexes[kModeName] = count;
  Layout out;
  for (const SectionSpec& s : sections()) {
    out.sections.push_back({s.title, s.box});
    float y = s.box.y + 24;
    for (const RowSpec& row : s.rows) {
      if (*row.title != '\0') {
        out.rows.push_back({row.title, s.box.x + 6, y + kKnobRadius + 2});
      }
      // The first knob's centre is half a cell past the titles: 8 + 40 + 24.5 = 72.5 for the
      // oscillators, at a height of 36 + 24 + 14 + 2 = 76.
      float x = s.box.x + s.titleWidth + s.cell / 2;
      for (const std::string& path : row.paths) {
        // A path the engine does not report gets no knob, but x still moves on, so the rest of the
        // row keeps its columns.
        const auto found = indexes.find(path);
        if (found != indexes.end()) {
          out.knobs.push_back({found->second, label(path), x, y + kKnobRadius + 2, s.cell - 4});
        }
        x += s.cell;
      }
      y += s.rowHeight;
    }
  }
  return out;
}

}  // namespace

int32_t Layout::knobAt(float x, float y) const {
  for (const Knob& k : knobs) {
    const float dx = x - k.x;
    const float dy = y - k.y;
    // The disc that takes a press has a radius of 18, four past the drawn arc. Cells are at least
    // 49 across and rows 50 apart, so two discs never overlap.
    if (dx * dx + dy * dy <= (kKnobRadius + 4) * (kKnobRadius + 4)) {
      return k.index;
    }
  }
  return -1;
}

Box categoryTab(size_t index) {
  return {kBrowser.x + 64 + 88 * static_cast<float>(index), kBrowser.y + 4, 84, 16};
}

Box presetChip(size_t index, size_t count) {
  // The row is split for at least 8 chips, so a few do not stretch and a count of 0 does not
  // divide by zero: 3 chips are 136.5 - 4 = 132.5 wide, 20 are 54.6 - 4 = 50.6.
  const float across = (kBrowser.w - 12) / static_cast<float>(std::max<size_t>(count, 8));
  return {kBrowser.x + 6 + across * static_cast<float>(index), kBrowser.y + 25, across - 4, 24};
}

namespace {

constexpr int kWhiteSteps[7] = {0, 2, 4, 5, 7, 9, 11};
// Three octaves of seven white keys: 1104 / 21, about 52.6. The integer division needs kKeyCount
// to be whole octaves.
constexpr float kWhiteWidth = kKeyboard.w / (kKeyCount / 12 * 7);

// The white key at or just below a note.
int whiteIndex(int note) {
  // The steps count from a C, so kLowestKey must be one and the note not below it. Note 61 has
  // offset 13: one octave and step 0, which is index 7.
  const int offset = note - kLowestKey;
  int step = 0;
  while (step < 6 && kWhiteSteps[step + 1] <= offset % 12) {
    ++step;
  }
  return offset / 12 * 7 + step;
}

}  // namespace

bool isBlackKey(int note) {
  const int step = note % 12;
  return step == 1 || step == 3 || step == 6 || step == 8 || step == 10;
}

Box keyBox(int note) {
  const float x = kKeyboard.x + kWhiteWidth * static_cast<float>(whiteIndex(note));
  if (isBlackKey(note)) {
    // It starts 0.65 into the white key below it and ends at 1.35, across the border with the next
    // one.
    return {x + kWhiteWidth * 0.65f, kKeyboard.y, kWhiteWidth * 0.7f, kKeyboard.h * 0.6f};
  }
  return {x, kKeyboard.y, kWhiteWidth, kKeyboard.h};
}

int keyAt(float x, float y) {
  if (!kKeyboard.contains(x, y)) {
    return -1;
  }
  // Black keys go first, because their boxes lie over the upper part of the white ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (int note = kLowestKey; note < kLowestKey + kKeyCount; ++note) {
      if (isBlackKey(note) == (pass == 0) && keyBox(note).contains(x, y)) {
        return note;
      }
    }
  }
  return -1;
}

const Layout& layout() {
  static const Layout built = build();
  return built;
}

std::string label(const std::string& path) {
  const kv::presetio::LiveControl* control = kv::presetio::liveControl(path);
  return control != nullptr ? control->label : path;
}

std::string valueText(const std::string& path, int32_t value) {
  const kv::presetio::LiveControl* control = kv::presetio::liveControl(path);
  return control != nullptr ? kv::presetio::liveValueText(*control, value, kShownTempo)
                            : std::to_string(value);
}

}  // namespace kv2wav::editor
