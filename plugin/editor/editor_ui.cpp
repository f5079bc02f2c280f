// The editor window of the LV2 and VST3 plugins, on DPF's UI with NanoVG.
// A knob's drag, like a drag of an envelope's point, sends each new value to
// the host between a begin and an end gesture. The window reaches its
// instance directly (DPF's direct access) to show what plays: on idle it
// reads the instrument's parameter values (automation and a state the host
// loads move the knobs), its preset when a load has replaced it, the
// pattern's position and the output ring for the scope; all of those are
// atomics or the instrument's main-thread lock, which the audio thread never
// takes. An edit of the step grid goes back as a state, through the host as
// a preset from the browser does.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DistrhoPluginUtils.hpp"
#include "DistrhoUI.hpp"
#include "editor_layout.h"
#include "editor_link.h"
#include "extra/Base64.hpp"
#include "instrument.h"
#include "kv2wav.h"
#include "panels.h"
#include "plugin_state.h"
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
// NanoVG's angles run clockwise from the right, so the dial starts at 135 degrees, down on the
// left, and sweeps 270 to end down on the right, with its gap at the foot.
constexpr float kAngleLow = 0.75f * 3.14159265f;
constexpr float kAngleSpan = 1.5f * 3.14159265f;
constexpr uint kMinWidth = 800;
constexpr uint kMinHeight = 500;
constexpr uint kMaxWidth = 1600;
constexpr uint kMaxHeight = 1000;
using layout::kOpenButton;
using layout::kSaveButton;
constexpr uint8_t kKeyVelocity = 100;
constexpr float kLabelSize = 9;
constexpr float kSmallestLabel = 6;
constexpr uint32_t kScopeFrames = 1024;
constexpr std::chrono::milliseconds kMovingEvery{50};
constexpr float kNotePixels = 6;  // a drag this far up a step's note: a semitone higher

// Holds what the window shows, the press in progress and the drawing. values_ is what the knobs
// show and polled_ what the instrument last reported; the two part while a sent value waits for
// the instrument's next block. image_ is the window's copy of the preset for the grid and the
// curves, read again when the instrument's load count moves. Mouse handlers change values through
// send() and steps through editStep(), and uiIdle() brings back what came from elsewhere.
class Kv2wavUI : public UI {
 public:
  Kv2wavUI()
      : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT),
        plugin_(kv2wav::plugin::editorLink(getPluginInstancePointer())),
        scope_(kScopeFrames, 0.0f) {
    const int32_t count = Instrument::parameterCount();
    for (int32_t i = 0; i < count; ++i) {
      info_.push_back(Instrument::parameterInfo(i));
      values_.push_back(plugin_.instrument->value(i));
    }
    // Both lists start equal, so the first idle takes over just what has changed since.
    polled_ = values_;
    // Also notes the load count, so a preset loaded before the window opened is not announced as a
    // new one from the host.
    readPreset();
    // Without a bundle or a resource folder the library stays empty, and drawBrowser writes a line
    // saying so in place of the tabs.
    if (const char* bundle = getBundlePath(); bundle != nullptr) {
      if (const char* resources = getResourcePath(bundle); resources != nullptr) {
        library_ = kv2wav::editor::scanLibrary(std::string(resources) + "/presets");
        categories_ = kv2wav::editor::categoriesOf(library_);
      }
    }
    // Loads the font that onNanoDisplay selects by name; text needs it.
    loadSharedResources();
    // The last argument keeps the aspect ratio, and 800 x 500 has the same 1.6 as the logical 1120
    // x 700.
    setGeometryConstraints(kMinWidth, kMinHeight, true);
  }

 protected:
  // The host's value of a port, as it was when the window opened or as automation writes it:
  // the instrument takes it in its next block, and the next idle shows what it took.
  void parameterChanged(uint32_t, float) override {}

  void stateChanged(const char* key, const char* value) override {
    // Sets the header's line and nothing more: the knobs and the grid follow when the idle sees
    // the instrument's new values and load count.
    if (std::string(key) == "file" && *value != '\0') {
      status_ = fileName(value);
      repaint();
    }
  }

  void uiFileBrowserSelected(const char* filename) override {
    // A dialog that was cancelled gives null. saving_ was set when the dialog was opened and tells
    // which of the two this answers.
    if (filename == nullptr) {
      return;
    }
    if (saving_) {
      savePreset(filename);
    } else {
      load(filename, fileName(filename));
    }
  }

  // What changed in the instance since the last idle: values the host or a
  // state set, a preset loaded, the pattern's step, the output.
  void uiIdle() override {
    Instrument& instrument = *plugin_.instrument;
    bool changed = false;
    for (size_t i = 0; i < values_.size(); ++i) {
      const int32_t now = instrument.value(static_cast<int32_t>(i));
      // Compared with the last poll and not with the shown value. After a knob goes from 100 to
      // 120 the instrument may still say 100 for a while; that equals polled_, so the knob stays
      // at 120. Compared with values_, it would jump back until the next block.
      if (now != polled_[i]) {
        polled_[i] = now;
        // A value under the mouse is noted in polled_ but not shown, so automation or a late
        // answer to the drag's own earlier value does not pull the knob away from the pointer.
        if (static_cast<int32_t>(i) != dragging_ && !draggingCurve(static_cast<int32_t>(i))) {
          values_[i] = now;
          changed = true;
        }
      }
    }
    // ownLoad_ marks a load this window asked for, whose status line is already set. The first
    // change of the count uses the mark up, and a later one counts as the host's.
    if (instrument.loads() != loads_) {
      readPreset();
      if (!ownLoad_) {
        status_ = "the host's preset: " + commentLine();
      }
      ownLoad_ = false;
      changed = true;
    }
    // The scope and the playing step redraw the window at most this often: a redraw is the
    // whole window, some 50 ms of CPU under a software renderer.
    const auto now = std::chrono::steady_clock::now();
    if (!changed && now - lastMoving_ < kMovingEvery) {
      return;
    }
    // The step is worked out from the image's notes and length, so this must come after readPreset
    // above, or a new preset's position would be looked up in the old pattern.
    const int step = layout::playingStep(instrument.patternFrames(), instrument.patternTempo(),
                                         image_.record.doubleLength != 0, image_.record.notes);
    if (step != playing_) {
      playing_ = step;
      changed = true;
    }
    const uint64_t written = plugin_.output->written();
    if (written != scopeWritten_) {
      scopeWritten_ = written;
      const bool wasSilent = scopeSilent_;
      scopeCount_ = plugin_.output->newest(scope_.data(), kScopeFrames);
      // With no frames all_of is true, so an empty ring counts as silence.
      scopeSilent_ = std::all_of(scope_.begin(), scope_.begin() + scopeCount_,
                                 [](float v) { return v == 0.0f; });
      // Silence after silence would draw the same flat line and is skipped. The first silent trace
      // after sound still redraws, to clear the old curve.
      changed = changed || !(wasSilent && scopeSilent_);
    }
    if (changed) {
      lastMoving_ = now;
      repaint();
    }
  }

  void onNanoDisplay() override {
    const float s = viewScale();
    beginPath();
    rect(0, 0, width(), height());
    fillColor(24, 26, 30);
    fill();
    save();
    // Moving before scaling keeps the margins in window pixels: at 2000 x 1000 the scale is 1600 /
    // 1120 = 1.43 and the margin (2000 - 1600) / 2 = 200. toLogicalX and toLogicalY undo exactly
    // this, so a change here needs the same change there, or presses miss what is drawn.
    translate((width() - layout::kWidth * s) / 2, (height() - layout::kHeight * s) / 2);
    scale(s, s);
    fontFace(NANOVG_DEJAVU_SANS_TTF);
    drawHeader();
    // Sections come first because they fill their boxes and would paint over titles, knobs and
    // curves.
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
    for (int e = 0; e < 3; ++e) {
      drawCurve(e);
    }
    drawScope();
    drawPattern();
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
    // A release ends whatever the press began, wherever the pointer is by now: a begun gesture
    // gets its end, a pressed step its edit and a sounding note its note-off.
    if (!ev.press) {
      if (dragging_ >= 0) {
        editParameter(static_cast<uint32_t>(dragging_), false);
        dragging_ = -1;
      }
      if (curve_.envelope >= 0) {
        editParameter(static_cast<uint32_t>(curve_.time), false);
        editParameter(static_cast<uint32_t>(curve_.level), false);
        curve_ = {};
        repaint();
      }
      if (step_.step >= 0) {
        releaseStep(y);
      }
      if (held_ >= 0) {
        sendNote(0, static_cast<uint8_t>(held_), 0);
        held_ = -1;
        repaint();
      }
      return true;
    }
    if (const int note = layout::keyAt(x, y); note >= 0) {
      // Kept so that the release stops this note even when the pointer has slid to another key.
      held_ = note;
      sendNote(0, static_cast<uint8_t>(note), kKeyVelocity);
      repaint();
      return true;
    }
    if (kOpenButton.contains(x, y) || kSaveButton.contains(x, y)) {
      saving_ = kSaveButton.contains(x, y);
      FileBrowserOptions options;
      options.title = saving_ ? "Save the preset" : "Open a preset";
      options.saving = saving_;
      options.defaultName = "preset.syn";
      // False means that no dialog could be opened. Saving then has the user's preset folder to
      // fall back on; opening does nothing.
      if (!openFileBrowser(options) && saving_) {
        saveToUserFolder();
      }
      return true;
    }
    if (pressCurve(x, y)) {
      return true;
    }
    if (const layout::CellHit hit = layout::cellAt(x, y); hit.step >= 0) {
      // Nothing is edited yet, since a click and a drag mean different things. releaseStep decides
      // from how far the pointer has moved.
      step_ = hit;
      stepFromY_ = y;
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
    if (curve_.envelope >= 0) {
      dragCurve(toLogicalX(ev.pos.getX()), toLogicalY(ev.pos.getY()));
      return true;
    }
    if (dragging_ < 0) {
      return false;
    }
    // The value is worked out from the press, not from the last motion, so rounding does not add
    // up. Over a range of 255, 50 units up give 50 / 200 * 255 = 63.75, so 64 more; with shift
    // 6.375, so 6. send() keeps the result in range.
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
    const float x = toLogicalX(ev.pos.getX());
    const float y = toLogicalY(ev.pos.getY());
    if (const layout::CellHit hit = layout::cellAt(x, y);
        hit.part == layout::CellPart::note && dragging_ < 0) {
      // One semitone a scroll event, whatever its size, held within 0 to 72. A rest has no pitch
      // to move, so it first becomes the preset's key, whichever way the wheel turns.
      const int16_t note = image_.record.notes[hit.step];
      const int by = ev.delta.getY() > 0 ? 1 : ev.delta.getY() < 0 ? -1 : 0;
      editStep("notes", hit.step,
               std::clamp(note < 0 ? static_cast<int>(image_.record.key) : note + by, 0, 72));
      return true;
    }
    const int32_t index = layout::layout().knobAt(x, y);
    if (index < 0 || dragging_ >= 0) {
      return false;
    }
    const ParameterInfo& p = info_[static_cast<size_t>(index)];
    // A hundredth of the range but at least 1: a range of 255 moves by 2, and a range of 2 by 1
    // instead of 0.
    const int32_t step = std::max(1, (p.maximum - p.minimum) / 100);
    const int32_t by = ev.delta.getY() > 0 ? step : ev.delta.getY() < 0 ? -step : 0;
    // A scroll has no press and release, so its one value gets a begin and an end of its own.
    editParameter(static_cast<uint32_t>(index), true);
    send(index, values_[static_cast<size_t>(index)] + by);
    editParameter(static_cast<uint32_t>(index), false);
    return true;
  }

 private:
  float width() const { return static_cast<float>(getWidth()); }
  float height() const { return static_cast<float>(getHeight()); }
  // The smaller ratio wins, so the whole layout fits; beyond 1600 x 1000 only the margins grow. At
  // 800 x 500 it is 0.714. The floor of 0.1 keeps the conversions below from dividing by zero when
  // the window has no size.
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

  // Shows a clamped value at once and tells the host only when it differs from the shown one, so
  // motion too small to change it sends nothing. The caller opens and closes the gesture around
  // it.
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
    // The error is asked for by the handle, so it had to be read before this.
    deletePreset(preset);
    if (!loaded) {
      refuse(shown, kvLoadErrorText(code));
      return;
    }
    std::unique_ptr<kv2wav::plugin::Program> program;
    try {
      // Reading the file again and decoding it may throw; that happens before the window or the
      // host has been told anything.
      const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(path);
      program = kv2wav::plugin::Program::fromState(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      refuse(shown, e.what());
      return;
    }
    // Set before the state goes out, so that the idle which sees the load leaves the status line
    // alone.
    ownLoad_ = true;
    setState("file", path.c_str());
    // The plugin's own settings, the mode and the accent velocity, stay as they are.
    for (int32_t i = 0; i + 1 < kvParameterCount(); ++i) {
      values_[static_cast<size_t>(i)] = clamp(static_cast<uint32_t>(i), program->storedValue(i));
    }
    status_ = shown;
    repaint();
  }

  // The preset the instrument plays, as its state saves it, for the grid and the curves.
  void readPreset() {
    Instrument& instrument = *plugin_.instrument;
    // Noted before the state is saved. A load that falls between the two leaves the instrument's
    // count ahead, and the next idle reads again; in the other order it would be missed.
    loads_ = instrument.loads();
    const std::vector<uint8_t> state = instrument.saveState();
    try {
      image_ =
          kv::presetio::decodeImage(kv2wav::plugin::decodeState(state.data(), state.size()).preset);
    } catch (const std::exception&) {
      // A state that does not decode shows as an empty record, since a throw from here would leave
      // the constructor or the idle.
      image_ = {};
    }
  }

  // The first line of the preset's comment, which says what it is.
  std::string commentLine() const {
    const char* c = image_.record.comment;
    // The comment may fill its array without a closing zero, so the length is bounded by the
    // array.
    const size_t n = strnlen(c, sizeof image_.record.comment);
    const std::string text(c, n);
    // Without a newline find gives npos, and substr then takes the whole text.
    return text.substr(0, text.find('\n'));
  }

  // A step's note, slide or accent changed: the instrument's state with it, loaded through the
  // host as any state; the grid shows it at once.
  void editStep(const char* field, int step, int value) {
    const std::string path = std::string(field) + "." + std::to_string(step);
    kv2wav::plugin::State state;
    {
      // Starts from the instrument's own state and not from image_: only the preset in it is
      // replaced, and what else the state holds goes back unchanged.
      const std::vector<uint8_t> saved = plugin_.instrument->saveState();
      state = kv2wav::plugin::decodeState(saved.data(), saved.size());
    }
    try {
      kv::presetio::PresetImage edited = kv::presetio::decodeImage(state.preset);
      // The decoded copy is changed first. If the field is refused, the throw leaves image_, and
      // so the grid, as they were.
      kv::presetio::setField(edited.record, path, static_cast<int64_t>(value));
      kv::presetio::setField(image_.record, path, static_cast<int64_t>(value));
      state.preset = kv::presetio::encodeImage(edited);
    } catch (const std::exception& e) {
      status_ = e.what();
      repaint();
      return;
    }
    const std::vector<uint8_t> blob = kv2wav::plugin::encodeState(state);
    ownLoad_ = true;
    setState("preset", String::asBase64(blob.data(), blob.size()).buffer());
    repaint();
  }

  // A click on a note turns a rest into the key's note and a note into a rest; a drag up or
  // down moves the note by semitones; the marks cycle.
  void releaseStep(float y) {
    const layout::CellHit hit = step_;
    // Cleared before the edit, so the press is over whichever branch runs.
    step_ = {};
    const int16_t note = image_.record.notes[hit.step];
    if (hit.part == layout::CellPart::slide) {
      // Goes 0, 1, 2 and back to 0, drawn as "-", "~" and "/".
      editStep("slide", hit.step, (image_.record.slide[hit.step] + 1) % 3);
    } else if (hit.part == layout::CellPart::accent) {
      editStep("accent", hit.step, image_.record.accent[hit.step] != 0 ? 0 : 1);
    } else if (const auto moved = static_cast<int>(std::lround((stepFromY_ - y) / kNotePixels));
               moved != 0 && note >= 0) {
      // Up is a smaller y: pressed at 580 and released at 560 is 20 / 6 = 3.33, so 3 semitones.
      // Less than 3 units rounds to 0 and counts as a click, and so does a drag on a rest.
      editStep("notes", hit.step, std::clamp(note + moved, 0, 72));
    } else {
      editStep("notes", hit.step, note >= 0 ? -1 : std::clamp<int>(image_.record.key, 0, 72));
    }
  }

  // Envelope e's stored times and levels, the live ones as the knobs show them.
  void curveValues(int e, int16_t* times, int16_t* levels) const {
    const kv::EnvelopeSettings& env = image_.record.envelopes[e];
    // The stored points come first, then the knobs' values replace those that have a parameter, so
    // the curve follows a drag before the instrument has taken it.
    std::copy(env.times, env.times + layout::Curve::kPoints, times);
    std::copy(env.levels, env.levels + layout::Curve::kPoints, levels);
    for (int k = 0; k < 4; ++k) {
      if (const int32_t t = pointParameter(e, k, "times"); t >= 0) {
        times[k] = static_cast<int16_t>(values_[static_cast<size_t>(t)]);
      }
      if (const int32_t l = pointParameter(e, k, "levels"); l >= 0) {
        levels[k] = static_cast<int16_t>(values_[static_cast<size_t>(l)]);
      }
    }
  }

  layout::Curve curveOf(int e) const {
    int16_t times[layout::Curve::kPoints];
    int16_t levels[layout::Curve::kPoints];
    curveValues(e, times, levels);
    return {layout::curveBox(e), times, levels};
  }

  // The live parameter of a point's time or level, or -1 for a point without one.
  static int32_t pointParameter(int e, int k, const char* part) {
    // The name the engine lists, such as "envelopes.1.times.2" for the third point's time in the
    // second envelope.
    const std::string path =
        "envelopes." + std::to_string(e) + "." + part + "." + std::to_string(k);
    for (int32_t i = 0; i < kvParameterCount(); ++i) {
      KvParameterInfo p{};
      if (kvParameterInfo(i, &p) == 1 && path == p.name) {
        return i;
      }
    }
    return -1;
  }

  bool draggingCurve(int32_t index) const {
    return curve_.envelope >= 0 && (index == curve_.time || index == curve_.level);
  }

  // A press on a point with live parameters starts its drag: both between gestures.
  bool pressCurve(float x, float y) {
    for (int e = 0; e < 3; ++e) {
      if (!layout::curveBox(e).contains(x, y)) {
        continue;
      }
      const int k = curveOf(e).pointAt(x, y);
      const int32_t time = k >= 0 ? pointParameter(e, k, "times") : -1;
      const int32_t level = k >= 0 ? pointParameter(e, k, "levels") : -1;
      if (time < 0 || level < 0) {
        // No movable point was hit, but the press is on the curve's box and is taken here, so
        // nothing tested later gets it.
        return true;
      }
      // Keeps the start values and the curve as it was at the press, so that motions are measured
      // from one fixed start although the drag changes the curve.
      curve_ = {e,
                k,
                time,
                level,
                x,
                y,
                values_[static_cast<size_t>(time)],
                values_[static_cast<size_t>(level)],
                curveOf(e)};
      // Both gestures begin here whichever way the point will move, and the release in onMouse
      // ends both.
      editParameter(static_cast<uint32_t>(time), true);
      editParameter(static_cast<uint32_t>(level), true);
      repaint();
      return true;
    }
    return false;
  }

  void dragCurve(float x, float y) {
    // The first point keeps its time, as the page's curve does.
    if (curve_.point > 0) {
      send(curve_.time, curve_.drawn.timeAfter(curve_.fromTime, x - curve_.fromX));
    }
    send(curve_.level, curve_.drawn.levelAfter(curve_.fromLevel, y - curve_.fromY));
  }

  // No save dialog on this desktop: a new file in the user's preset folder, named in the status.
  void saveToUserFolder() {
    const std::string folder = layout::userPresetFolder();
    const std::string path =
        folder.empty() ? std::string() : layout::newPresetPath(folder, commentLine());
    // Empty when there is no folder or when no path for a new file came back; one message serves
    // for both.
    if (path.empty()) {
      status_ = "no save dialog here, and no folder to save in";
      repaint();
      return;
    }
    savePreset(path);
    // Added after savePreset, which has just replaced the status with the saved name or the reason
    // it failed.
    status_ += " in " + folder + " (no save dialog here)";
    repaint();
  }

  void savePreset(const std::string& path) {
    std::string reason;
    // Saves what the instrument holds at this moment, not the window's image_.
    if (layout::savePresetFile(path, plugin_.instrument->saveState(), &reason)) {
      status_ = "saved " + fileName(path);
    } else {
      status_ = fileName(path) + ": " + reason;
    }
    repaint();
  }

  void refuse(const std::string& shown, const std::string& reason) {
    status_ = shown + ": " + reason + " (the preset is kept)";
    repaint();
  }

  // Points into library_, which is filled in the constructor and not changed afterwards. With no
  // categories the index 0 is already out of range and the list is empty.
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
    // The same list and count as drawBrowser uses, so the chips take presses where they are drawn.
    const std::vector<const kv2wav::editor::LibraryPreset*> shown = shownPresets();
    for (size_t i = 0; i < shown.size(); ++i) {
      if (layout::presetChip(i, shown.size()).contains(x, y)) {
        load(shown[i]->path, shown[i]->name);
        return true;
      }
    }
    // A press between the chips still belongs to the browser and goes no further.
    return true;
  }

  static std::string fileName(const std::string& path) {
    // Splits at either kind of slash; a name without one is returned whole.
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
    beginPath();
    roundedRect(kSaveButton.x, kSaveButton.y, kSaveButton.w, kSaveButton.h, 4);
    fillColor(52, 58, 70);
    fill();
    fillColor(230, 232, 238);
    // The centred alignment set for the other button still holds, as NanoVG keeps it until it is
    // changed.
    text(kSaveButton.x + kSaveButton.w / 2, kSaveButton.y + kSaveButton.h / 2, "Save preset…",
         nullptr);
  }

  // Draws its label in the font size the caller has set: 10 for the tabs, 9 for the chips.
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
      // The label drops what stands before the first slash; without a slash npos + 1 is 0 and the
      // name stays whole. The chip is lit while the status line is exactly the preset's name, as
      // load() leaves it.
      button(layout::presetChip(i, shown.size()), name.substr(name.find('/') + 1).c_str(),
             name == status_);
    }
  }

  void drawKeyboard() {
    for (int pass = 0; pass < 2; ++pass) {
      for (int note = layout::kLowestKey; note < layout::kLowestKey + layout::kKeyCount; ++note) {
        const bool black = layout::isBlackKey(note);
        // White keys in the first pass and black over them in the second, the reverse of the order
        // in which keyAt looks.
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

  void drawCurve(int e) {
    const layout::Box b = layout::curveBox(e);
    beginPath();
    rect(b.x, b.y, b.w, b.h);
    fillColor(16, 20, 28);
    fill();
    const layout::Curve curve = curveOf(e);
    const std::vector<layout::CurvePoint>& points = curve.points();
    // Keeps lines and handles inside the box: a handle reaches 3 past its point and is cut at the
    // edge.
    scissor(b.x, b.y, b.w, b.h);
    beginPath();
    for (size_t k = 0; k < points.size(); ++k) {
      if (k == 0) {
        moveTo(points[k].x, points[k].y);
      } else {
        lineTo(points[k].x, points[k].y);
      }
    }
    strokeColor(143, 209, 138);
    strokeWidth(1.5f);
    stroke();
    for (size_t k = 0; k < points.size(); ++k) {
      // The first four points are the ones curveValues takes from the knobs and are filled; the
      // others come from the preset alone and are outlined.
      const bool live = k < 4;
      const bool held = curve_.envelope == e && curve_.point == static_cast<int>(k);
      beginPath();
      rect(points[k].x - 3, points[k].y - 3, 6, 6);
      if (live) {
        fillColor(held ? Color(255, 213, 74) : Color(232, 240, 255));
        fill();
      } else {
        strokeColor(120, 128, 144);
        strokeWidth(1);
        stroke();
      }
    }
    resetScissor();
  }

  void drawScope() {
    drawSection({"Scope", layout::kScope});
    const layout::Box b{layout::kScope.x + 6, layout::kScope.y + 20, layout::kScope.w - 12,
                        layout::kScope.h - 26};
    beginPath();
    rect(b.x, b.y, b.w, b.h);
    fillColor(16, 20, 28);
    fill();
    beginPath();
    moveTo(b.x, b.y + b.h / 2);
    lineTo(b.x + b.w, b.y + b.h / 2);
    strokeColor(42, 50, 66);
    strokeWidth(1);
    stroke();
    // A single frame would divide by zero in the x below, where the last index is the divisor.
    // Silence needs no trace over the centre line.
    if (scopeCount_ < 2 || scopeSilent_) {
      return;
    }
    scissor(b.x, b.y, b.w, b.h);
    beginPath();
    for (uint32_t i = 0; i < scopeCount_; ++i) {
      const float x = b.x + b.w * static_cast<float>(i) / static_cast<float>(scopeCount_ - 1);
      // A sample beyond 1 stays at the box's edge; 0.5 lies a quarter of the height above the
      // centre.
      const float y = b.y + b.h / 2 - std::clamp(scope_[i], -1.0f, 1.0f) * (b.h / 2);
      if (i == 0) {
        moveTo(x, y);
      } else {
        lineTo(x, y);
      }
    }
    strokeColor(255, 200, 90);
    strokeWidth(1.2f);
    stroke();
    resetScissor();
  }

  void drawPattern() {
    const kv::Preset& p = image_.record;
    drawSection({p.sequenceOff == 0 ? "Pattern" : "Pattern (off: the preset plays its key)",
                 layout::kPattern});
    fontSize(9);
    for (int bar = 0; bar < layout::kSteps / layout::kStepsPerBar; ++bar) {
      const layout::Box first = layout::stepCell(bar * layout::kStepsPerBar);
      fillColor(140, 146, 160);
      textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
      text(layout::kPattern.x + 8, first.y + first.h / 2,
           ("bar " + std::to_string(bar + 1)).c_str(), nullptr);
    }
    for (int s = 0; s < layout::kSteps; ++s) {
      const layout::Box c = layout::stepCell(s);
      const bool rest = p.notes[s] < 0;
      beginPath();
      roundedRect(c.x, c.y, c.w, c.h, 2);
      // The first match wins: the playing step shows even on a rest, and a rest hides the lighter
      // shade of every fourth step.
      fillColor(s == playing_ ? Color(60, 96, 140)
                : rest        ? Color(28, 31, 38)
                : s % 4 == 0  ? Color(54, 60, 74)
                              : Color(46, 51, 62));
      fill();
      textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
      fillColor(rest ? Color(90, 96, 110) : Color(220, 224, 232));
      text(c.x + 4, c.y + c.h / 2, rest ? "·" : kv::presetio::noteName(p.notes[s]).c_str(),
           nullptr);
      textAlign(ALIGN_CENTER | ALIGN_MIDDLE);
      const int16_t slide = p.slide[s];
      fillColor(slide != 0 ? Color(143, 209, 138) : Color(70, 76, 90));
      // The two marks are centred 21 and 7 from the cell's right edge. Presses on them are told
      // apart by cellAt, so moving them means checking its bounds too.
      text(c.x + c.w - 21, c.y + c.h / 2, slide == 2 ? "/" : slide != 0 ? "~" : "-", nullptr);
      fillColor(p.accent[s] != 0 ? Color(255, 140, 90) : Color(70, 76, 90));
      text(c.x + c.w - 7, c.y + c.h / 2, p.accent[s] != 0 ? "!" : "-", nullptr);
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
    // Leaves the font size at 11 and the text aligned left, so callers set their own afterwards.
    fontSize(11);
    fillColor(120, 190, 255);
    textAlign(ALIGN_LEFT | ALIGN_MIDDLE);
    text(b.x + 8, b.y + 11, section.title.c_str(), nullptr);
  }

  void drawKnob(const Knob& knob) {
    const auto i = static_cast<size_t>(knob.index);
    const ParameterInfo& p = info_[i];
    // At least 1, so a parameter with a single value does not divide by zero.
    const float range = static_cast<float>(std::max(p.maximum - p.minimum, 1));
    const float at = static_cast<float>(values_[i] - p.minimum) / range;
    // A range that reaches below zero draws its arc from zero, not from the low end. For -64 to 64
    // zero is at 135 + 135 = 270 degrees, straight up, and a negative value runs to the left of
    // it.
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
      // A clockwise arc must go from the smaller angle to the larger; with the two swapped, a
      // negative value would be drawn the long way round.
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
      // A label 60 wide in a room of 45 is set at 9 * 45 / 60 = 6.75. Below two thirds of its full
      // size the floor of 6 holds, and the label may then pass its room.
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

  // A drag of an envelope's point: its parameters and where it started.
  struct CurveDrag {
    // -1 means that no point is dragged; assigning an empty CurveDrag on release brings this back.
    int envelope = -1;
    int point = -1;
    int32_t time = -1, level = -1;
    float fromX = 0, fromY = 0;
    int32_t fromTime = 0, fromLevel = 0;
    layout::Curve drawn;
  };

  kv2wav::plugin::EditorLink plugin_;
  std::vector<ParameterInfo> info_;
  std::vector<int32_t> values_;
  std::vector<int32_t> polled_;  // the instrument's values at the last idle
  uint32_t loads_ = 0;
  // Written by readPreset and, for a single step, by editStep. The curves take their movable
  // points from values_ instead, so those points may be older here.
  kv::presetio::PresetImage image_;
  int playing_ = -1;  // the pattern's step
  std::vector<float> scope_;
  uint32_t scopeCount_ = 0;
  uint64_t scopeWritten_ = 0;
  bool scopeSilent_ = true;
  CurveDrag curve_;
  layout::CellHit step_;  // pressed
  float stepFromY_ = 0;
  bool saving_ = false;
  bool ownLoad_ = false;  // the next load is the window's own
  std::chrono::steady_clock::time_point lastMoving_;
  std::vector<kv2wav::editor::LibraryPreset> library_;
  std::vector<std::string> categories_;
  size_t category_ = 0;
  // The header's line, and also what a chip's name is compared with to light it.
  std::string status_ = "a fresh preset";
  // The parameter whose knob is held, or -1. It must go back to -1 on release, or scrolling over
  // knobs and polling of this value stay off.
  int32_t dragging_ = -1;
  int held_ = -1;  // the keyboard strip's note
  float dragFromY_ = 0;
  int32_t dragFromValue_ = 0;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Kv2wavUI)
};

}  // namespace

// DPF calls this to open the window and takes ownership of the object.
UI* createUI() {
  return new Kv2wavUI();
}

END_NAMESPACE_DISTRHO
