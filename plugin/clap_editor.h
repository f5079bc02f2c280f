// The editor window of the CLAP plugin: the LV2 and VST3 plugins' window
// (plugin/editor/) driven through DPF's UI exporter, embedded in a host's X11
// window. The window calls back on the host's main thread; the plugin turns
// the calls into its parameter changes, states and notes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "editor_link.h"

namespace kv2wav::plugin {

class ClapEditorHost {
 public:
  virtual ~ClapEditorHost() = default;
  virtual void editParameter(uint32_t index, bool started) = 0;
  virtual void setParameter(uint32_t index, float value) = 0;
  virtual void setState(const char* key, const char* value) = 0;
  virtual void sendNote(uint8_t status, uint8_t note, uint8_t velocity) = 0;
  // The window asks for a size; true when the host has taken it.
  virtual bool requestSize(uint32_t width, uint32_t height) = 0;
};

class ClapEditor {
 public:
  // The window inside parent (an X11 window); resources for the preset
  // browser under bundle + "/resources". std::runtime_error when DPF cannot
  // open it.
  ClapEditor(ClapEditorHost& host, uintptr_t parent, double rate, EditorLink* link,
             const std::string& bundle, double scale);
  ~ClapEditor();
  ClapEditor(const ClapEditor&) = delete;
  ClapEditor& operator=(const ClapEditor&) = delete;

  static uint32_t defaultWidth();
  static uint32_t defaultHeight();
  uint32_t width() const;
  uint32_t height() const;
  // The smallest size; its aspect is kept.
  void minimum(uint32_t* width, uint32_t* height) const;
  void setSize(uint32_t width, uint32_t height);
  void setScale(double scale);
  void setVisible(bool visible);
  // The host's timer: X events and the window's idle.
  void idle();

 private:
  struct Window;
  std::unique_ptr<Window> window_;
};

}  // namespace kv2wav::plugin
