// The editor window of the LV2 and VST3 plugins, on DPF's UI with NanoVG. It
// holds only a copy of the parameter values: a drag sends each new value to
// the host between a begin and an end gesture, the host's changes
// (automation, a loaded state) come back through parameterChanged, and the
// instrument is never touched from here, so the window cannot hold up the
// audio thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DistrhoPluginUtils.hpp"
#include "DistrhoUI.hpp"
#include "editor_layout.h"
#include "instrument.h"
#include "kv2wav.h"
#include "preset_library.h"
#include "presetio/presetio.h"
#include "program.h"

START_NAMESPACE_DISTRHO

namespace {

using kv2wav::editor::Knob;
using kv2wav::plugin::Instrument;
using kv2wav::plugin::ParameterInfo;
namespace layout = kv2wav::editor;

constexpr float kDragPixels = 200;  // a drag this far up covers the range
constexpr float kFineDrag = 10;     // with shift, this many times finer
constexpr float kAngleLow = 0.75f * 3.14159265f;
constexpr float kAngleSpan = 1.5f * 3.14159265f;
constexpr uint kMaxWidth = 1600;
constexpr uint kMaxHeight = 1000;
const layout::Box kOpenButton{660, 6, 132, 24};
constexpr uint8_t kKeyVelocity = 100;
constexpr float kLabelSize = 9;
constexpr float kSmallestLabel = 6;

class Kv2wavUI : public UI {
 public:
  Kv2wavUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT) {
    const int32_t count = Instrument::parameterCount();
    for (int32_t i = 0; i < count; ++i) {
      info_.push_back(Instrument::parameterInfo(i));
      values_.push_back(info_.back().defaultValue);
    }
    if (const char* bundle = getBundlePath(); bundle != nullptr) {
      if (const char* resources = getResourcePath(bundle); resources != nullptr) {
        library_ = kv2wav::editor::scanLibrary(std::string(resources) + "/presets");
        categories_ = kv2wav::editor::categoriesOf(library_);
      }
    }
    loadSharedResources();
    setGeometryConstraints(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT, true);
  }

 protected:
  void parameterChanged(uint32_t index, float value) override {
    if (index < values_.size()) {
      values_[index] = clamp(index, static_cast<int32_t>(std::lround(value)));
      repaint();
    }
  }

  void stateChanged(const char* key, const char* value) override {
    if (std::string(key) == "file" && *value != '\0') {
      status_ = fileName(value);
      repaint();
    }
  }

  void uiFileBrowserSelected(const char* filename) override {
    if (filename != nullptr) {
      load(filename, fileName(filename));
    }
  }

  void onNanoDisplay() override {
    const float s = viewScale();
    beginPath();
    rect(0, 0, width(), height());
    fillColor(24, 26, 30);
    fill();
    save();
    translate((width() - layout::kWidth * s) / 2, (height() - layout::kHeight * s) / 2);
    scale(s, s);
    fontFace(NANOVG_DEJAVU_SANS_TTF);
    drawHeader();
    for (const layout::Section& section : layout::layout().sections) {
      drawSection(section);
    }
    fontSize(10);
    fillColor(170, 176, 190);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    for (const layout::RowTitle& row : layout::layout().rows) {
      text(row.x, row.y, row.text.c_str(), nullptr);
    }
    for (const Knob& knob : layout::layout().knobs) {
      drawKnob(knob);
    }
    drawBrowser();
    drawKeyboard();
    restore();
  }

  bool onMouse(const MouseEvent& ev) override {
    if (ev.button != 1) {
      return false;
    }
    const float x = toLogicalX(ev.pos.getX());
    const float y = toLogicalY(ev.pos.getY());
    if (!ev.press) {
      if (dragging_ >= 0) {
        editParameter(static_cast<uint32_t>(dragging_), false);
        dragging_ = -1;
      }
      if (held_ >= 0) {
        sendNote(0, static_cast<uint8_t>(held_), 0);
        held_ = -1;
        repaint();
      }
      return true;
    }
    if (const int note = layout::keyAt(x, y); note >= 0) {
      held_ = note;
      sendNote(0, static_cast<uint8_t>(note), kKeyVelocity);
      repaint();
      return true;
    }
    if (kOpenButton.contains(x, y)) {
      FileBrowserOptions options;
      options.title = "Open a preset";
      openFileBrowser(options);
      return true;
    }
    if (clickBrowser(x, y)) {
      return true;
    }
    const int32_t index = layout::layout().knobAt(x, y);
    if (index < 0) {
      return false;
    }
    dragging_ = index;
    dragFromY_ = y;
    dragFromValue_ = values_[static_cast<size_t>(index)];
    editParameter(static_cast<uint32_t>(index), true);
    return true;
  }

  bool onMotion(const MotionEvent& ev) override {
    if (dragging_ < 0) {
      return false;
    }
    const ParameterInfo& p = info_[static_cast<size_t>(dragging_)];
    const float range = static_cast<float>(p.maximum - p.minimum);
    float moved = (dragFromY_ - toLogicalY(ev.pos.getY())) / kDragPixels * range;
    if ((ev.mod & kModifierShift) != 0) {
      moved /= kFineDrag;
    }
    send(dragging_, dragFromValue_ + static_cast<int32_t>(std::lround(moved)));
    return true;
  }

  bool onScroll(const ScrollEvent& ev) override {
    const int32_t index =
        layout::layout().knobAt(toLogicalX(ev.pos.getX()), toLogicalY(ev.pos.getY()));
    if (index < 0 || dragging_ >= 0) {
      return false;
    }
    const ParameterInfo& p = info_[static_cast<size_t>(index)];
    const int32_t step = std::max(1, (p.maximum - p.minimum) / 100);
    const int32_t by = ev.delta.getY() > 0 ? step : ev.delta.getY() < 0 ? -step : 0;
    editParameter(static_cast<uint32_t>(index), true);
    send(index, values_[static_cast<size_t>(index)] + by);
    editParameter(static_cast<uint32_t>(index), false);
    return true;
  }

 private:
  float width() const { return static_cast<float>(getWidth()); }
  float height() const { return static_cast<float>(getHeight()); }
  float viewScale() const {
    const float s =
        std::min(static_cast<float>(std::min(getWidth(), kMaxWidth)) / layout::kWidth,
                 static_cast<float>(std::min(getHeight(), kMaxHeight)) / layout::kHeight);
    return std::max(s, 0.1f);
  }
  float toLogicalX(double x) const {
    const float s = viewScale();
    return (static_cast<float>(x) - (width() - layout::kWidth * s) / 2) / s;
  }
  float toLogicalY(double y) const {
    const float s = viewScale();
    return (static_cast<float>(y) - (height() - layout::kHeight * s) / 2) / s;
  }

  int32_t clamp(uint32_t index, int32_t value) const {
    const ParameterInfo& p = info_[index];
    return std::clamp(value, p.minimum, p.maximum);
  }

  void send(int32_t index, int32_t value) {
    const auto i = static_cast<size_t>(index);
    value = clamp(static_cast<uint32_t>(index), value);
    if (value != values_[i]) {
      values_[i] = value;
      setParameterValue(static_cast<uint32_t>(index), static_cast<float>(value));
      repaint();
    }
  }

  // Checked here first, as the instrument will check it, so that a file it would refuse shows
  // why and changes nothing; one that loads shows its values on the knobs.
  void load(const std::string& path, const std::string& shown) {
    PresetHandle* preset = createPreset();
    const bool loaded = preset != nullptr && loadPreset(preset, path.c_str()) == 1;
    const auto code =
        loaded ? 0 : static_cast<int32_t>(getLastLoadError(reinterpret_cast<uintptr_t>(preset)));
    deletePreset(preset);
    if (!loaded) {
      refuse(shown, kvLoadErrorText(code));
      return;
    }
    std::unique_ptr<kv2wav::plugin::Program> program;
    try {
      const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(path);
      program = kv2wav::plugin::Program::fromState(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      refuse(shown, e.what());
      return;
    }
    setState("file", path.c_str());
    // The plugin's own settings, the mode and the accent velocity, stay as they are.
    for (int32_t i = 0; i + 1 < kvParameterCount(); ++i) {
      values_[static_cast<size_t>(i)] = clamp(static_cast<uint32_t>(i), program->storedValue(i));
    }
    status_ = shown;
    repaint();
  }

  void refuse(const std::string& shown, const std::string& reason) {
    status_ = shown + ": " + reason + " (the preset is kept)";
    repaint();
  }

  std::vector<const kv2wav::editor::LibraryPreset*> shownPresets() const {
    std::vector<const kv2wav::editor::LibraryPreset*> shown;
    if (category_ < categories_.size()) {
      for (const kv2wav::editor::LibraryPreset& p : library_) {
        if (p.category == categories_[category_]) {
          shown.push_back(&p);
        }
      }
    }
    return shown;
  }

  bool clickBrowser(float x, float y) {
    if (!layout::kBrowser.contains(x, y)) {
      return false;
    }
    for (size_t i = 0; i < categories_.size(); ++i) {
      if (layout::categoryTab(i).contains(x, y)) {
        category_ = i;
        repaint();
        return true;
      }
    }
    const std::vector<const kv2wav::editor::LibraryPreset*> shown = shownPresets();
    for (size_t i = 0; i < shown.size(); ++i) {
      if (layout::presetChip(i, shown.size()).contains(x, y)) {
        load(shown[i]->path, shown[i]->name);
        return true;
      }
    }
    return true;
  }

  static std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  void drawHeader() {
    fontSize(18);
    fillColor(230, 232, 238);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    text(10, 18, "kv2wav", nullptr);
    fontSize(11);
    fillColor(170, 176, 190);
    // A long reason or file name stops short of the button.
    scissor(90, 0, kOpenButton.x - 100, 36);
    text(90, 18, status_.c_str(), nullptr);
    resetScissor();
    beginPath();
    roundedRect(kOpenButton.x, kOpenButton.y, kOpenButton.w, kOpenButton.h, 4);
    fillColor(52, 58, 70);
    fill();
    fillColor(230, 232, 238);
    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    text(kOpenButton.x + kOpenButton.w / 2, kOpenButton.y + kOpenButton.h / 2, "Open preset…",
         nullptr);
  }

  void button(const layout::Box& b, const char* label, bool lit) {
    beginPath();
    roundedRect(b.x, b.y, b.w, b.h, 3);
    fillColor(lit ? Color(60, 96, 140) : Color(46, 51, 62));
    fill();
    fillColor(220, 224, 232);
    textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
    text(b.x + b.w / 2, b.y + b.h / 2, label, nullptr);
  }

  void drawBrowser() {
    drawSection({"Presets", layout::kBrowser});
    fontSize(10);
    if (categories_.empty()) {
      fillColor(140, 146, 160);
      textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
      text(layout::kBrowser.x + 8, layout::kBrowser.y + 46, "no preset library beside the plugin",
           nullptr);
      return;
    }
    for (size_t i = 0; i < categories_.size(); ++i) {
      button(layout::categoryTab(i), categories_[i].c_str(), i == category_);
    }
    const std::vector<const kv2wav::editor::LibraryPreset*> shown = shownPresets();
    fontSize(9);
    for (size_t i = 0; i < shown.size(); ++i) {
      const std::string& name = shown[i]->name;
      button(layout::presetChip(i, shown.size()), name.substr(name.find('/') + 1).c_str(),
             name == status_);
    }
  }

  void drawKeyboard() {
    for (int pass = 0; pass < 2; ++pass) {
      for (int note = layout::kLowestKey; note < layout::kLowestKey + layout::kKeyCount; ++note) {
        const bool black = layout::isBlackKey(note);
        if (black != (pass == 1)) {
          continue;
        }
        const layout::Box b = layout::keyBox(note);
        beginPath();
        rect(b.x + 0.5f, b.y, b.w - 1, b.h);
        fillColor(note == held_ ? Color(120, 190, 255)
                  : black       ? Color(30, 32, 38)
                                : Color(214, 218, 226));
        fill();
      }
    }
  }

  void drawSection(const layout::Section& section) {
    const layout::Box& b = section.box;
    beginPath();
    roundedRect(b.x, b.y, b.w, b.h, 6);
    fillColor(34, 37, 44);
    fill();
    strokeColor(56, 61, 72);
    strokeWidth(1);
    stroke();
    fontSize(11);
    fillColor(120, 190, 255);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    text(b.x + 8, b.y + 11, section.title.c_str(), nullptr);
  }

  void drawKnob(const Knob& knob) {
    const auto i = static_cast<size_t>(knob.index);
    const ParameterInfo& p = info_[i];
    const float range = static_cast<float>(std::max(p.maximum - p.minimum, 1));
    const float at = static_cast<float>(values_[i] - p.minimum) / range;
    const float from =
        p.minimum < 0 ? kAngleLow + kAngleSpan * static_cast<float>(-p.minimum) / range : kAngleLow;
    const float to = kAngleLow + kAngleSpan * at;
    const float r = layout::kKnobRadius;
    beginPath();
    arc(knob.x, knob.y, r, kAngleLow, kAngleLow + kAngleSpan, CW);
    strokeColor(60, 66, 80);
    strokeWidth(3);
    stroke();
    if (std::fabs(to - from) > 0.001f) {
      beginPath();
      arc(knob.x, knob.y, r, std::min(from, to), std::max(from, to), CW);
      strokeColor(knob.index == dragging_ ? Color(255, 200, 90) : Color(120, 190, 255));
      stroke();
    }
    beginPath();
    moveTo(knob.x, knob.y);
    lineTo(knob.x + (r - 4) * std::cos(to), knob.y + (r - 4) * std::sin(to));
    strokeColor(230, 232, 238);
    strokeWidth(2);
    stroke();
    textAlign(ALIGN_CENTER | ALIGN_TOP);
    fontSize(kLabelSize);
    // The page's label whole: a long one shrinks to its place rather than run into the next.
    Rectangle<float> bounds;
    const float wide = textBounds(0, 0, knob.label.c_str(), nullptr, bounds);
    if (wide > knob.room) {
      fontSize(std::max(kLabelSize * knob.room / wide, kSmallestLabel));
    }
    fillColor(200, 204, 214);
    text(knob.x, knob.y + r + 2, knob.label.c_str(), nullptr);
    const std::string shown = knob.index == Instrument::modeParameter()
                                  ? Instrument::modeName(values_[i])
                                  : layout::valueText(p.name, values_[i]);
    fontSize(8);
    fillColor(140, 146, 160);
    text(knob.x, knob.y + r + 12, shown.c_str(), nullptr);
  }

  std::vector<ParameterInfo> info_;
  std::vector<int32_t> values_;
  std::vector<kv2wav::editor::LibraryPreset> library_;
  std::vector<std::string> categories_;
  size_t category_ = 0;
  std::string status_ = "a fresh preset";
  int32_t dragging_ = -1;
  int held_ = -1;  // the keyboard strip's note
  float dragFromY_ = 0;
  int32_t dragFromValue_ = 0;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Kv2wavUI)
};

}  // namespace

UI* createUI() {
  return new Kv2wavUI();
}

END_NAMESPACE_DISTRHO
