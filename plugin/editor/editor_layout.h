// Where the editor window puts each parameter, in a logical window of 1120 x
// 700 that the window scales: sections in the order the sound flows through
// them (oscillators and modulator, envelopes, filter, effects, output), a
// knob per parameter with its label, and the text of a value in its unit.
// The envelopes' curves, the scope and the step grid are in panels.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv2wav::editor {

constexpr float kWidth = 1120;
constexpr float kHeight = 700;
constexpr float kKnobRadius = 14;

struct Box {
  float x, y, w, h;
  bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct Knob {
  int32_t index;  // the plugin's parameter
  std::string label;
  float x, y;  // the centre
  float room;  // across its place in the row, which its label keeps within
};

struct RowTitle {
  std::string text;
  float x, y;
};

struct Section {
  std::string title;
  Box box;
};

struct Layout {
  std::vector<Section> sections;
  std::vector<RowTitle> rows;
  std::vector<Knob> knobs;
  // The knob under a point, or -1.
  int32_t knobAt(float x, float y) const;
};

// The preset browser under the sections: a tab per category, then the
// chosen category's presets side by side.
constexpr Box kBrowser{8, 612, 1104, 54};
Box categoryTab(size_t index);
Box presetChip(size_t index, size_t count);

// The keyboard strip at the foot: three octaves from C3 (MIDI note 48).
constexpr Box kKeyboard{8, 672, 1104, 24};
constexpr int kLowestKey = 48;
constexpr int kKeyCount = 36;
bool isBlackKey(int note);
Box keyBox(int note);
// The MIDI note under a point, black keys over white; -1 off the strip.
int keyAt(float x, float y);

// Every parameter once: the live ones (kvParameterInfo) and, last, the mode.
const Layout& layout();

// A parameter's label and value text as the page shows them, from the list
// of presetio/live_controls.h: "filter.cutoff" -> "cutoff", 128 -> "50 %". A
// parameter of the plugin alone ("mode") is its name and its number.
std::string label(const std::string& path);
std::string valueText(const std::string& path, int32_t value);

}  // namespace kv2wav::editor
