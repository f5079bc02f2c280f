/*
 * Keeps DPF's UI exporter behind ClapEditor, so code that uses the class needs none of DPF's
 * headers. Sizes, scale, visibility and idle go straight in to the exporter. Calls coming out
 * arrive at static functions with a bare pointer, which is turned back into the Window and passed
 * on to its ClapEditorHost.
 */
#include "clap_editor.h"

#include "DistrhoUIInternal.hpp"

namespace kv2wav::plugin {

struct ClapEditor::Window {
  ClapEditorHost& host;
  DISTRHO_NAMESPACE::UIExporter ui;

  // host comes before ui in the struct, and members initialise in that order, so a callback made
  // while the exporter is being built already finds the host.
  Window(ClapEditorHost& h, uintptr_t parent, double rate, EditorLink* link,
         const std::string& bundle, double scale)
      : host(h),
        ui(this, parent, rate, editParameter, setParameter, setState, sendNote, resize, nullptr,
           bundle.c_str(), link, scale) {}

  static Window& of(void* ptr) { return *static_cast<Window*>(ptr); }
  static void editParameter(void* ptr, uint32_t index, bool started) {
    of(ptr).host.editParameter(index, started);
  }
  static void setParameter(void* ptr, uint32_t index, float value) {
    of(ptr).host.setParameter(index, value);
  }
  static void setState(void* ptr, const char* key, const char* value) {
    of(ptr).host.setState(key, value);
  }
  static void sendNote(void* ptr, uint8_t channel, uint8_t note, uint8_t velocity) {
    // Channel 2 at velocity 100 gives 0x92, a note on; at velocity 0 it gives 0x82, a note off.
    of(ptr).host.sendNote(static_cast<uint8_t>((velocity != 0 ? 0x90 : 0x80) | (channel & 0x0F)),
                          note, velocity);
  }
  // The window takes a size it asks for once the host has.
  static void resize(void* ptr, uint width, uint height) {
    Window& w = of(ptr);
    if (w.host.requestSize(width, height)) {
      w.ui.setWindowSizeFromHost(width, height);
    }
  }
};

ClapEditor::ClapEditor(ClapEditorHost& host, uintptr_t parent, double rate, EditorLink* link,
                       const std::string& bundle, double scale)
    : window_(std::make_unique<Window>(host, parent, rate, link, bundle, scale)) {}

// Defined here because unique_ptr can delete a Window only where the type is complete.
ClapEditor::~ClapEditor() = default;

uint32_t ClapEditor::defaultWidth() {
  return DISTRHO_UI_DEFAULT_WIDTH;
}
uint32_t ClapEditor::defaultHeight() {
  return DISTRHO_UI_DEFAULT_HEIGHT;
}
uint32_t ClapEditor::width() const {
  return window_->ui.getWidth();
}
uint32_t ClapEditor::height() const {
  return window_->ui.getHeight();
}
void ClapEditor::minimum(uint32_t* width, uint32_t* height) const {
  uint w = 0, h = 0;
  bool keep = false;
  window_->ui.getGeometryConstraints(w, h, keep);
  *width = w;
  *height = h;
}
void ClapEditor::setSize(uint32_t width, uint32_t height) {
  window_->ui.setWindowSizeFromHost(width, height);
}
void ClapEditor::setScale(double scale) {
  window_->ui.notifyScaleFactorChanged(scale);
}
void ClapEditor::setVisible(bool visible) {
  window_->ui.setWindowVisible(visible);
}
void ClapEditor::idle() {
  window_->ui.plugin_idle();
}

}  // namespace kv2wav::plugin
