// The editor window through its LV2 UI, as a host on X11 shows it: embedded
// in a window of the host's, given the plugin's instance (instance-access),
// its port writes and atoms taken into the instance's next block, idled from
// the host's loop after each block, the mouse driven with XTest. Run under
// Xvfb (ctest does); screenshots go to KV2WAV_SHOT_DIR.
// gtest before Xlib, whose macros (None, Bool) would break its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor_layout.h"
#include "kv2wav.h"
#include "kv2wav.hpp"
#include "panels.h"
#include "plugin_cases.h"
#include "plugin_host.h"
#include "plugin_state.h"
#include "preset_library.h"
#include "presetio/live_controls.h"
#include "presetio/preset_json.h"
#include "presetio/presetio.h"

namespace {

// Matched exactly against the URI of each descriptor that the UI's library lists. If nothing
// matches, the Editor makes no window and open() stays false.
constexpr const char* kUiUri = "urn:kv2wav:instrument#DPF_UI";

// A control port's value as the editor sent it. Editor::written keeps these in order of arrival
// and passes each on to the instance.
struct Write {
  uint32_t port;
  float value;
};

// An atom as the editor sent it, header and body together. A std::string holds it because the
// bytes may include zeros and the tests search them with find.
struct Message {
  uint32_t port;
  std::string bytes;
};

// One end of a gesture on a port: grabbed is true when the user takes hold of a control and false
// when it is let go.
struct Touch {
  uint32_t port;
  bool grabbed;
};

// What the editor told the host.
struct Received {
  // The three lists only grow while an Editor lives, so a test that cares about later traffic
  // notes the size first and counts from there. A reopened window starts with empty lists.
  std::vector<Write> writes;
  std::vector<Message> messages;  // atoms to the plugin's event port
  std::vector<Touch> touches;
};

using kvtest::plugin::Lv2Instance;

// Frames in each block that both host loops play, about 11.6 ms at 44100 Hz. It must stay within
// the 4096 frames ClapWindow activates its plugin for.
constexpr uint32_t kBlock = 512;

// The host's side of one LV2 UI window. It borrows the instance, which must outlive it, and owns
// the display connection, the library, the parent window and the UI handle. The constructor
// returns at the first step that fails and leaves the later members null, so a caller asks open()
// before it uses run() or anything that calls it.
class Editor {
 public:
  Editor(const std::string& bundle, Lv2Instance& dsp) : dsp_(dsp) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      return;
    }
    library_ = dlopen((bundle + "/kv2wav.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      return;
    }
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library_, "lv2ui_descriptor"));
    // The descriptor function returns null past its last entry, so when no URI matches the loop
    // leaves descriptor_ null, which the check below relies on. A missing symbol ends in the same
    // state.
    for (uint32_t i = 0; entry != nullptr && (descriptor_ = entry(i)) != nullptr; ++i) {
      if (std::strcmp(descriptor_->URI, kUiUri) == 0) {
        break;
      }
    }
    if (descriptor_ == nullptr) {
      return;
    }
    // At the root's origin, without a border and at the editor's logical size, a point of the
    // layout is also a pixel of the screen. click() and drag() hand layout coordinates straight to
    // XTest because of this.
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                  static_cast<unsigned>(kv2wav::editor::kWidth),
                                  static_cast<unsigned>(kv2wav::editor::kHeight), 0, 0, 0);
    XMapWindow(display_, parent_);
    // The request to create the window may still sit in Xlib's buffer. The sync makes the server
    // carry it out before the UI, which may use a connection of its own, is told to embed itself
    // there.
    XSync(display_, False);
    // The UI gets the same URID map as the instance, so the type numbers inside the atoms it sends
    // mean the same on both sides.
    auto* map = static_cast<LV2_URID_Map*>(dsp.uridMap());
    // This and the options and features below are members, not locals, since the UI is handed
    // their addresses and may follow them after the constructor returns.
    touch_ = {this, &Editor::touched};
    // Mapped before the UI is created, because written() compares against it and the UI may send
    // an atom while it is still being instantiated.
    eventTransfer_ = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#eventTransfer");
    options_[0] = {LV2_OPTIONS_INSTANCE,
                   0,
                   map->map(map->handle, LV2_PARAMETERS__sampleRate),
                   sizeof(float),
                   map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Float"),
                   &rate_};
    // A zeroed entry ends the option list, as the null pointer ends the feature list below.
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    dataAccess_.data_access = dsp.dataAccess();
    features_[0] = {LV2_URID__map, map};
    features_[1] = {LV2_UI__parent, reinterpret_cast<void*>(parent_)};
    features_[2] = {LV2_OPTIONS__options, options_};
    features_[3] = {LV2_UI__touch, &touch_};
    features_[4] = {LV2_INSTANCE_ACCESS_URI, dsp.handle()};
    features_[5] = {LV2_DATA_ACCESS_URI, &dataAccess_};
    const LV2_Feature* list[] = {&features_[0], &features_[1], &features_[2], &features_[3],
                                 &features_[4], &features_[5], nullptr};
    // For an X11 UI the widget is a window id carried in a pointer-sized value, so it is cast to
    // Window and never followed as a pointer.
    LV2UI_Widget widget = nullptr;
    handle_ = descriptor_->instantiate(descriptor_, "urn:kv2wav:instrument", bundle.c_str(),
                                       &Editor::written, this, &widget, list);
    widget_ = reinterpret_cast<Window>(widget);
    // The interface is optional in LV2 but not here: run() calls idle_ without a check, so open()
    // counts a UI without it as not opened.
    if (handle_ != nullptr && descriptor_->extension_data != nullptr) {
      idle_ = static_cast<const LV2UI_Idle_Interface*>(
          descriptor_->extension_data(LV2_UI__idleInterface));
    }
  }
  // The order matters: the UI cleans up while its code is still loaded and its parent window still
  // exists, then the library goes, then the window, and the connection last. Closing the library
  // first would leave cleanup pointing at unmapped code.
  ~Editor() {
    if (handle_ != nullptr) {
      descriptor_->cleanup(handle_);
    }
    if (library_ != nullptr) {
      dlclose(library_);
    }
    if (display_ != nullptr) {
      if (parent_ != 0) {
        XDestroyWindow(display_, parent_);
      }
      XCloseDisplay(display_);
    }
  }
  // The UI holds this object's address as its controller and as its touch handle, and a copy would
  // also release the same handles twice.
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  bool open() const { return handle_ != nullptr && idle_ != nullptr && widget_ != 0; }
  Display* display() const { return display_; }
  const Received& received() const { return received_; }

  // The host's loop: a few rounds of a block of the instance (the transport stopped) and the
  // editor's idle, each after the X server has caught up; the output kept.
  void run(int rounds = 10) {
    // One pair of buffers serves all the rounds, and only the left channel is kept in output_.
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < rounds; ++i) {
      dsp_.process(left.data(), right.data(), kBlock, {}, transport_);
      // The position carries on from one run() to the next, so 40 rounds after roll() the
      // transport stands at 40 * 512 = 20480 frames.
      transport_.frame += kBlock;
      output_.insert(output_.end(), left.begin(), left.end());
      // Input faked through XTest and earlier drawing reach the server before the editor looks for
      // events. Without this an idle could pass with nothing to handle.
      XSync(display_, False);
      idle_->idle(handle_);
      // Rounds are paced by the clock as well as by frames, which leaves the server time to
      // deliver events. The default ten rounds take at least 200 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::vector<float>& output() const { return output_; }
  // The host's transport for the blocks that follow, rolling from bar 1 or stopped.
  void roll(bool playing, double tempo) { transport_ = {playing, tempo, 0}; }

  // The host tells the editor a port's value without moving the instance's.
  void tell(uint32_t port, float value) {
    // Format 0 means a plain float. The instance's port is left alone, so afterwards the window
    // has been told one value while the instance may play another.
    descriptor_->port_event(handle_, port, sizeof(float), 0, &value);
    run(3);
  }

  void resize(unsigned width, unsigned height) {
    // Parent and embedded window are resized separately, since nothing here passes the parent's
    // new size on to its child. The extra rounds give the editor time to lay itself out and draw
    // again.
    XResizeWindow(display_, parent_, width, height);
    XResizeWindow(display_, widget_, width, height);
    run(20);
  }

  // A click at a point of the logical window, the window at its smallest size.
  void click(float x, float y) {
    const int px = static_cast<int>(x);
    const int py = static_cast<int>(y);
    // Each faked event is followed by rounds of the loop, so the editor handles the move, the
    // press and the release in separate idles, as it would with a real hand. Screen -1 means the
    // one the pointer is on.
    XTestFakeMotionEvent(display_, -1, px, py, 0);
    run(2);
    XTestFakeButtonEvent(display_, 1, True, 0);
    run(2);
    XTestFakeButtonEvent(display_, 1, False, 0);
    run(3);
  }

  // The host moves a port: the instance takes it, the editor is told.
  void automate(uint32_t port, float value) {
    // The instance gets the value first, so by the time the editor idles a block has already
    // played with it.
    dsp_.writeControl(port, value);
    descriptor_->port_event(handle_, port, sizeof(float), 0, &value);
    run();
  }

  // A press at a point of the logical window, a drag by (dx, dy) in steps, a release.
  void drag(float x, float y, float dx, float dy) {
    const int px = static_cast<int>(x);
    const int py = static_cast<int>(y);
    XTestFakeMotionEvent(display_, -1, px, py, 0);
    run(2);
    XTestFakeButtonEvent(display_, 1, True, 0);
    run(2);
    // Each position is worked out from the starting point, so rounding does not add up. A drag of
    // (30, -24) moves by (5, -4), (10, -8) and so on to (30, -24).
    for (int i = 1; i <= 6; ++i) {
      XTestFakeMotionEvent(display_, -1, px + static_cast<int>(dx * static_cast<float>(i) / 6),
                           py + static_cast<int>(dy * static_cast<float>(i) / 6), 0);
      run(1);
    }
    XTestFakeButtonEvent(display_, 1, False, 0);
    run(3);
  }

  // What the window shows, as RGB rows.
  std::vector<uint8_t> pixels(unsigned* width, unsigned* height) {
    // The size comes from the server, not from the last request, so a test can tell whether a
    // resize really took place.
    XWindowAttributes a{};
    XGetWindowAttributes(display_, widget_, &a);
    *width = static_cast<unsigned>(a.width);
    *height = static_cast<unsigned>(a.height);
    // If the picture cannot be taken the result is empty, though width and height are already set.
    XImage* image = XGetImage(display_, widget_, 0, 0, *width, *height, AllPlanes, ZPixmap);
    std::vector<uint8_t> rgb;
    if (image == nullptr) {
      return rgb;
    }
    rgb.reserve(size_t{*width} * *height * 3);
    for (unsigned y = 0; y < *height; ++y) {
      for (unsigned x = 0; x < *width; ++x) {
        // Red is read from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, which presumes
        // a display with that 24-bit layout. Rows are packed without padding, so pixel (x, y)
        // starts at (y * width + x) * 3, the sum changedIn() and scopePixels() use.
        const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        rgb.push_back(static_cast<uint8_t>((p >> 16) & 0xff));
        rgb.push_back(static_cast<uint8_t>((p >> 8) & 0xff));
        rgb.push_back(static_cast<uint8_t>(p & 0xff));
      }
    }
    XDestroyImage(image);
    return rgb;
  }

 private:
  // The UI calls this for everything it sends. Format 0 with four bytes is a port's value and the
  // event transfer format is a whole atom; other formats are dropped. Each is recorded before it
  // goes to the instance, and nothing is echoed back to the UI.
  static void written(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format,
                      const void* buffer) {
    auto& self = *static_cast<Editor*>(controller);
    if (format == 0 && size == sizeof(float)) {
      float value = 0;
      // The buffer has no type and promises no alignment for a float, so the value is copied out
      // byte by byte.
      std::memcpy(&value, buffer, sizeof value);
      self.received_.writes.push_back({port, value});
      self.dsp_.writeControl(port, value);
    } else if (format == self.eventTransfer_) {
      self.received_.messages.push_back(
          {port, std::string(static_cast<const char*>(buffer), size)});
      self.dsp_.sendAtom(buffer, size);
    }
  }
  // A static function because LV2UI_Touch takes a plain C callback. The handle it gets back is the
  // Editor put into touch_.
  static void touched(LV2UI_Feature_Handle self, uint32_t port, bool grabbed) {
    static_cast<Editor*>(self)->received_.touches.push_back({port, grabbed});
  }

  Lv2Instance& dsp_;
  // Kept between calls to run(), so playback goes on where the last run left it until roll()
  // starts again at frame 0.
  kvtest::plugin::Transport transport_;
  std::vector<float> output_;  // the left channel of every block run
  LV2_URID eventTransfer_ = 0;
  LV2_Extension_Data_Feature dataAccess_{};
  Display* display_ = nullptr;
  void* library_ = nullptr;
  const LV2UI_Descriptor* descriptor_ = nullptr;
  Window parent_ = 0;
  Window widget_ = 0;
  LV2UI_Handle handle_ = nullptr;
  const LV2UI_Idle_Interface* idle_ = nullptr;
  LV2UI_Touch touch_{};
  // options_[0] holds this member's address, so it has to live as long as the UI. It is the same
  // 44100 that passFrames() counts with.
  float rate_ = 44100;
  LV2_Options_Option options_[2] = {};
  LV2_Feature features_[6] = {};
  Received received_;
};

// The port of a parameter in the plugin's TTL, from its symbol.
uint32_t portOf(const std::string& symbol) {
  // A fresh world is loaded for each call and nothing is cached. The result is UINT32_MAX when the
  // plugin or the symbol is not in the bundle, which tests check before they use the number.
  LilvWorld* world = lilv_world_new();
  // The trailing slash is needed: lilv takes a bundle's URI as a directory and finds its manifest
  // relative to it.
  LilvNode* where = lilv_new_file_uri(world, nullptr, KV2WAV_LV2_BUNDLE "/");
  lilv_world_load_bundle(world, where);
  LilvNode* uri = lilv_new_uri(world, "urn:kv2wav:instrument");
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  LilvNode* name = lilv_new_string(world, symbol.c_str());
  const LilvPort* port = plugin == nullptr ? nullptr : lilv_plugin_get_port_by_symbol(plugin, name);
  // The index is copied out here because the plugin and port pointers belong to the world and end
  // with it.
  const uint32_t index = port == nullptr ? UINT32_MAX : lilv_port_get_index(plugin, port);
  lilv_node_free(name);
  lilv_node_free(uri);
  lilv_node_free(where);
  lilv_world_free(world);
  return index;
}

// The rsz:minimumSize of the plugin's event input, the buffer a host must give it.
size_t eventInputSize() {
  LilvWorld* world = lilv_world_new();
  LilvNode* where = lilv_new_file_uri(world, nullptr, KV2WAV_LV2_BUNDLE "/");
  lilv_world_load_bundle(world, where);
  LilvNode* uri = lilv_new_uri(world, "urn:kv2wav:instrument");
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  LilvNode* name = lilv_new_string(world, "lv2_events_in");
  LilvNode* size = lilv_new_uri(world, "http://lv2plug.in/ns/ext/resize-port#minimumSize");
  const LilvPort* port = plugin == nullptr ? nullptr : lilv_plugin_get_port_by_symbol(plugin, name);
  LilvNodes* values = port == nullptr ? nullptr : lilv_port_get_value(plugin, port, size);
  // A missing port or property counts as 0 bytes, so a test that compares message sizes against it
  // fails rather than passes by accident.
  const size_t bytes = values == nullptr || lilv_nodes_size(values) == 0
                           ? 0
                           : static_cast<size_t>(lilv_node_as_int(lilv_nodes_get_first(values)));
  lilv_nodes_free(values);
  lilv_node_free(size);
  lilv_node_free(name);
  lilv_node_free(uri);
  lilv_node_free(where);
  lilv_world_free(world);
  return bytes;
}

// Expects width * height packed RGB triples and a folder that already exists. It returns false
// when the file cannot be opened, when libpng reports an error or when closing the file fails.
bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, unsigned width,
              unsigned height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, where setjmp then returns nonzero. Both
  // the png structures and the file are released here because the code below never finishes in
  // that case.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < height; ++y) {
    png_write_row(png, rgb.data() + size_t{y} * width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may only reach the disk now, so a failed close counts as a failed write.
  return std::fclose(file) == 0;
}

// A parameter without a knob throws, and gtest reports that as a failure of the test, so callers
// use the result unchecked.
const kv2wav::editor::Knob& knobOf(int32_t index) {
  for (const kv2wav::editor::Knob& k : kv2wav::editor::layout().knobs) {
    if (k.index == index) {
      return k;
    }
  }
  throw std::runtime_error("no knob for parameter " + std::to_string(index));
}

// Looks the name up in the library's own list, whose index the knobs and the CLAP parameter ids
// share in these tests. It returns -1 when no parameter has the name.
int32_t parameterNamed(const std::string& name) {
  for (int32_t i = 0; i < kvParameterCount(); ++i) {
    KvParameterInfo info{};
    if (kvParameterInfo(i, &info) == 1 && name == info.name) {
      return i;
    }
  }
  return -1;
}

// Pixels that differ between two pictures of one size, inside a box.
int changedIn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned width,
              const kv2wav::editor::Box& box) {
  // Counts pixels, not colour bytes: a pixel that differs in all three channels adds one. The box
  // is in pixels, so this fits pictures taken at the smallest window size, and it must lie inside
  // both. Right and bottom edges are left out: {80, 4, 560, 28} covers x from 80 to 639 and y from
  // 4 to 31.
  int changed = 0;
  for (auto y = static_cast<unsigned>(box.y); y < static_cast<unsigned>(box.y + box.h); ++y) {
    for (auto x = static_cast<unsigned>(box.x); x < static_cast<unsigned>(box.x + box.w); ++x) {
      const size_t at = (size_t{y} * width + x) * 3;
      changed += std::memcmp(&a[at], &b[at], 3) != 0 ? 1 : 0;
    }
  }
  return changed;
}

// The bundle with two presets in its library that do not load, sorted first in
// their category: the first 100 bytes of another, and another marked as of the
// older file version, which loads in the library but does not play live.
std::string bundleWithBrokenPresets() {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(KV2WAV_SHOT_DIR) / "editor-bundle" / "kv2wav.lv2";
  // Whatever an earlier run left is removed first, so the copy holds just the bundle and the two
  // files added below.
  fs::remove_all(copy.parent_path());
  fs::create_directories(copy.parent_path());
  fs::copy(KV2WAV_LV2_BUNDLE, copy, fs::copy_options::recursive);
  const fs::path bass = copy / "resources" / "presets" / "bass";
  std::ifstream in(bass / "acid_squelch.syn", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string legacy = good;
  // A single byte changes, so the file keeps its length and all its other content, unlike the
  // truncated one.
  legacy[5] = 1;
  // The leading 0 puts both names ahead of those that start with a letter, and l before t fixes
  // their order, which the test relies on when it asks for library[0] and library[1]. Each stream
  // is a temporary, so its file is closed at the end of the statement.
  std::ofstream(bass / "0_legacy.syn", std::ios::binary) << legacy;
  std::ofstream(bass / "0_truncated.syn", std::ios::binary) << good.substr(0, 100);
  return copy.string();
}

// The editor of a bundle, opened for each test.
class EditorTest : public ::testing::Test {
 protected:
  // Called from SetUp() and not from a constructor, so a derived fixture's override takes effect.
  virtual std::string bundle() const { return KV2WAV_LV2_BUNDLE; }
  void SetUp() override {
    // The instance comes first because the Editor keeps a reference to it and asks it for its URID
    // map and handle while opening.
    dsp_ = kvtest::plugin::openLv2Instance(bundle());
    opened_ = std::make_unique<Editor>(bundle(), *dsp_);
    // Asked before open(), so that a machine without a display skips the test while any other
    // failure to open the window still fails it.
    if (opened_->display() == nullptr) {
      GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
    }
    ASSERT_TRUE(opened_->open());
    opened_->run();
  }
  Editor& editor() { return *opened_; }
  Lv2Instance& dsp() { return *dsp_; }
  // The window again, as a host opens it after it has closed it.
  void reopen() {
    // The old window is closed before the new one is built; assigning alone would have both open
    // for a moment. The instance is kept, so whatever it has loaded is what the new window finds.
    opened_.reset();
    opened_ = std::make_unique<Editor>(bundle(), *dsp_);
    ASSERT_TRUE(opened_->open());
    opened_->run();
  }

 private:
  // Declared before the editor so that it is destroyed after it: members go in reverse order, and
  // the Editor uses the instance for as long as it lives.
  std::unique_ptr<Lv2Instance> dsp_;
  std::unique_ptr<Editor> opened_;
};

// The same with a library that holds presets that do not load.
class EditorBrokenPresetTest : public EditorTest {
 protected:
  std::string bundle() const override {
    // Made once and then reused, since bundle() is called several times in a test and making the
    // copy again would delete the files the open plugin came from.
    static const std::string made = bundleWithBrokenPresets();
    return made;
  }
};

TEST(EditorLayout, PlacesEveryParameterOnceInsideItsWindow) {
  std::map<int32_t, int> placed;
  for (const kv2wav::editor::Knob& k : kv2wav::editor::layout().knobs) {
    // Counts how often each index appears, so a knob placed twice shows up below as a count of 2.
    ++placed[k.index];
    EXPECT_GE(k.x - kv2wav::editor::kKnobRadius, 0) << k.label;
    EXPECT_LE(k.x + kv2wav::editor::kKnobRadius, kv2wav::editor::kWidth) << k.label;
    EXPECT_LE(k.y + kv2wav::editor::kKnobRadius + 22, kv2wav::editor::kHeight) << k.label;
    bool inside = false;
    for (const kv2wav::editor::Section& s : kv2wav::editor::layout().sections) {
      // Two opposite corners inside the box mean that the whole rectangle between them is inside.
      inside = inside || (s.box.contains(k.x - kv2wav::editor::kKnobRadius, k.y) &&
                          s.box.contains(k.x + kv2wav::editor::kKnobRadius, k.y + 22));
    }
    EXPECT_TRUE(inside) << k.label << " crosses its section's edge";
  }
  // One more than the parameters, for the mode knob, which has no entry in the parameter list.
  EXPECT_EQ(placed.size(), static_cast<size_t>(kvParameterCount() + 1));
  for (const auto& [index, times] : placed) {
    EXPECT_EQ(times, 1) << "parameter " << index;
  }
}

// Every knob's label, range and value text are those of the list the page's
// sliders show (the page's tests hold it to the same list).
TEST(EditorLayout, KnobsReadAsThePageReadsFromTheSharedList) {
  size_t listed = 0;
  for (const kv2wav::editor::Knob& k : kv2wav::editor::layout().knobs) {
    KvParameterInfo info{};
    // The mode knob is the one index the parameter list does not know, so it is checked by its
    // label and left out of the count.
    if (kvParameterInfo(k.index, &info) != 1) {
      EXPECT_EQ(k.label, "mode");
      continue;
    }
    const kv::presetio::LiveControl* c = kv::presetio::liveControl(info.name);
    ASSERT_NE(c, nullptr) << info.name;
    ++listed;
    EXPECT_EQ(k.label, c->label) << info.name;
    EXPECT_EQ(info.minimum, c->min) << info.name;
    EXPECT_EQ(info.maximum, c->max) << info.name;
    for (const int32_t v : {c->min, c->max, (c->min + c->max) / 2}) {
      EXPECT_EQ(kv2wav::editor::valueText(info.name, v), kv::presetio::liveValueText(*c, v, 120))
          << info.name << " " << v;
    }
  }
  // Each knob has been matched to a live control above; equal counts then show that no live
  // control is left without a knob.
  EXPECT_EQ(listed, kv::presetio::liveControls().size());
  // Expected texts by example: 128 out of 255 reads as 50 %, and -1200 as 12 semitones down, a
  // hundred to each. The minus sign is the UTF-8 character U+2212, and its literal is split before
  // "12 st" because a hex escape would otherwise swallow the digits that follow it.
  const struct {
    const char* path;
    const char* label;
    int32_t value;
    const char* text;
  } cases[] = {{"generators.0.mixLevel", "level", 128, "50 %"},
               {"generators.3.tune", "rate", 480, "2.08 Hz"},
               {"envelopes.1.times.2", "time 3", 250, "250 ms"},
               {"generators.1.tune", "tune", -1200,
                "\xe2\x88\x92"
                "12 st"},
               {"effects.fxFilterMix", "filter mix", 50, "50 %"},
               {"live.accentVelocity", "accent from velocity", 100, "velocity 100"},
               {"mode", "mode", 1, "1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kv2wav::editor::label(c.path), c.label);
    EXPECT_EQ(kv2wav::editor::valueText(c.path, c.value), c.text) << c.path;
  }
}

TEST_F(EditorTest, ShowsAtTheSmallestAndLargestSizes) {
  // A library preset's pattern playing: its steps, the lit one and the scope drawn too.
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(
      std::string(KV2WAV_LV2_BUNDLE) + "/resources/presets/bass/acid_squelch.syn");
  // The state goes in before the transport starts, so the blocks played from frame 0 already use
  // this preset and its tempo.
  ASSERT_TRUE(dsp().loadState(bytes));
  editor().roll(true, kv::presetio::decodeImage(bytes).record.tempo);
  editor().run(20);
  for (const auto& [w, h, name] : {std::tuple{800u, 500u, "editor-800x500.png"},
                                   std::tuple{1600u, 1000u, "editor-1600x1000.png"}}) {
    editor().resize(w, h);
    unsigned width = 0, height = 0;
    const std::vector<uint8_t> rgb = editor().pixels(&width, &height);
    ASSERT_EQ(width, w);
    ASSERT_EQ(height, h);
    // Something drawn: the knobs' light arcs on the dark panels.
    int bright = 0;
    // Counts pixels with all three channels above 200. An empty or plain dark window has none, so
    // the threshold tells a drawn editor from a blank one.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      bright += rgb[i] > 200 && rgb[i + 1] > 200 && rgb[i + 2] > 200 ? 1 : 0;
    }
    EXPECT_GT(bright, 300) << name;
    EXPECT_TRUE(writePng(std::string(KV2WAV_SHOT_DIR) + "/" + name, rgb, width, height));
  }
}

TEST_F(EditorTest, ADragOnAKnobSendsItsParameterBetweenGestures) {
  const int32_t cutoff = parameterNamed("filter.cutoff");
  const uint32_t port = portOf("filter_cutoff");
  ASSERT_NE(port, UINT32_MAX);
  const kv2wav::editor::Knob& knob = knobOf(cutoff);
  Display* d = editor().display();
  const int x = static_cast<int>(knob.x);
  const int y = static_cast<int>(knob.y);
  XTestFakeMotionEvent(d, -1, x, y, 0);
  editor().run(3);
  XTestFakeButtonEvent(d, 1, True, 0);
  editor().run(3);
  // Twelve moves of 5 pixels, each handled in its own round, add up to the 60 that the expected
  // value below is worked out from.
  for (int dy = 5; dy <= 60; dy += 5) {
    XTestFakeMotionEvent(d, -1, x, y - dy, 0);
    editor().run(1);
  }
  XTestFakeButtonEvent(d, 1, False, 0);
  editor().run(3);

  const Received& r = editor().received();
  ASSERT_FALSE(r.writes.empty());
  for (const Write& w : r.writes) {
    EXPECT_EQ(w.port, port);
  }
  // Up a drag of 60 pixels out of 200 from the fresh preset's cutoff.
  KvParameterInfo info{};
  ASSERT_EQ(kvParameterInfo(cutoff, &info), 1);
  // 255 * 60 / 200 is 76.5, which lround takes away from zero to 77, so the cutoff must end 77
  // above its default. Only the last write is compared, since the drag may send values on the way.
  EXPECT_EQ(r.writes.back().value,
            static_cast<float>(info.defaultValue + std::lround(255 * 60 / 200.0)));
  // Exactly one grab and one release: a host records a whole drag as a single gesture, so further
  // pairs would split it.
  ASSERT_EQ(r.touches.size(), 2u);
  EXPECT_EQ(r.touches[0].port, port);
  EXPECT_TRUE(r.touches[0].grabbed);
  EXPECT_EQ(r.touches[1].port, port);
  EXPECT_FALSE(r.touches[1].grabbed);
}

TEST(EditorLayout, TheKeyboardStripFindsEachKey) {
  for (int note = kv2wav::editor::kLowestKey;
       note < kv2wav::editor::kLowestKey + kv2wav::editor::kKeyCount; ++note) {
    const kv2wav::editor::Box b = kv2wav::editor::keyBox(note);
    // A white key's lower half, a black key's middle.
    EXPECT_EQ(kv2wav::editor::keyAt(b.x + b.w / 2, b.y + b.h * 0.8f), note);
  }
  // One pixel left of the strip is no key, and keyAt() answers that with -1.
  EXPECT_EQ(kv2wav::editor::keyAt(kv2wav::editor::kKeyboard.x - 1, kv2wav::editor::kKeyboard.y),
            -1);
}

TEST_F(EditorTest, TheKeyboardStripPlaysANote) {
  // The UI sends messages of its own while it opens, so the two expected from the click are
  // counted from here.
  const size_t sent = editor().received().messages.size();
  const kv2wav::editor::Box c4 = kv2wav::editor::keyBox(60);
  editor().click(c4.x + c4.w / 2, c4.y + c4.h * 0.8f);
  const std::vector<Message>& m = editor().received().messages;
  ASSERT_EQ(m.size(), sent + 2);
  // The bytes are a MIDI note on for channel 1, key 60, velocity 100, and below the note off for
  // the same key. The explicit length of 3 is needed for the second, whose last byte is zero and
  // would otherwise end the string early.
  EXPECT_NE(m[sent].bytes.find(std::string("\x90\x3c\x64", 3)), std::string::npos);
  EXPECT_NE(m[sent + 1].bytes.find(std::string("\x80\x3c\x00", 3)), std::string::npos);
}

TEST_F(EditorTest, AutomationTurnsTheKnob) {
  const int32_t resonance = parameterNamed("filter.resonance");
  const kv2wav::editor::Knob& knob = knobOf(resonance);
  const kv2wav::editor::Box around{knob.x - 16, knob.y - 16, 32, 32};
  unsigned width = 0, height = 0;
  const std::vector<uint8_t> before = editor().pixels(&width, &height);
  editor().automate(portOf("filter_resonance"), 255);
  const std::vector<uint8_t> after = editor().pixels(&width, &height);
  EXPECT_GT(changedIn(before, after, width, around), 20);
  const kv2wav::editor::Knob& other = knobOf(parameterNamed("filter.drive"));
  // A knob that was not automated must look exactly the same, which shows that the change counted
  // above comes from the new value and not from general redrawing.
  EXPECT_EQ(changedIn(before, after, width, {other.x - 16, other.y - 16, 32, 32}), 0);
  EXPECT_TRUE(editor().received().writes.empty()) << "the host's own change came back to it";
}

// The browser's tabs and presets, each with its file, as `kv2wav presets` lists the library
// the bundle carries.
TEST(EditorLibrary, ListsWhatTheToolLists) {
  const std::string folder = std::string(KV2WAV_LV2_BUNDLE) + "/resources/presets";
  // The environment variable points the tool at the bundle's presets, so both sides read the same
  // folder. The quotes keep paths with spaces in one piece for the shell.
  const std::string command = "KV2WAV_PRESETS='" + folder + "' '" KV2WAV_TOOL "' presets --json";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    listing.append(chunk, n);
  }
  // The tool's exit status is known only once the pipe is closed, and it is checked before the
  // listing is parsed.
  ASSERT_EQ(pclose(pipe), 0);
  std::vector<std::string> tool;
  std::vector<std::string> toolCategories;
  for (const kv::presetio::Json& p : kv::presetio::Json::parse(listing)) {
    const std::string category = p.at("category").get<std::string>();
    tool.push_back(category + " " + p.at("name").get<std::string>() + " " +
                   p.at("path").get<std::string>());
    // A category is added only when it differs from the one before, so the order is kept. If the
    // tool's list came back to an earlier category, that name would appear twice and the
    // comparison at the end would fail.
    if (toolCategories.empty() || toolCategories.back() != category) {
      toolCategories.push_back(category);
    }
  }
  const std::vector<kv2wav::editor::LibraryPreset> library = kv2wav::editor::scanLibrary(folder);
  std::vector<std::string> browser;
  for (const kv2wav::editor::LibraryPreset& p : library) {
    browser.push_back(p.category + " " + p.name + " " + p.path);
  }
  EXPECT_GE(browser.size(), 48u);
  // Compares whole lists, so the order of the presets counts as much as their names and paths.
  EXPECT_EQ(browser, tool);
  EXPECT_EQ(kv2wav::editor::categoriesOf(library), toolCategories);
}

TEST_F(EditorBrokenPresetTest, TheBrowserLoadsALibraryPresetAndRefusesBrokenOnes) {
  const std::vector<kv2wav::editor::LibraryPreset> library =
      kv2wav::editor::scanLibrary(bundle() + "/resources/presets");
  ASSERT_GE(library.size(), 3u);
  ASSERT_EQ(library[0].name, "bass/0_legacy");
  ASSERT_EQ(library[1].name, "bass/0_truncated");
  // presetChip() needs the number of presets on the tab as well as the position, so the bass
  // presets, which stand together at the front, are counted first.
  size_t inBass = 0;
  while (inBass < library.size() && library[inBass].category == "bass") {
    ++inBass;
  }
  const kv2wav::editor::Box tab = kv2wav::editor::categoryTab(0);
  editor().click(tab.x + tab.w / 2, tab.y + tab.h / 2);

  // DPF's UI tells its plugin that it is ready as it opens: count from here.
  const size_t sent = editor().received().messages.size();
  unsigned width = 0, height = 0;
  std::vector<uint8_t> before = editor().pixels(&width, &height);
  for (size_t broken = 0; broken < 2; ++broken) {
    const kv2wav::editor::Box chip = kv2wav::editor::presetChip(broken, inBass);
    editor().click(chip.x + chip.w / 2, chip.y + chip.h / 2);
    // A preset that is refused must be stopped in the window: nothing at all may go to the plugin.
    EXPECT_EQ(editor().received().messages.size(), sent) << library[broken].name << " went out";
    std::vector<uint8_t> after = editor().pixels(&width, &height);
    EXPECT_GT(changedIn(before, after, width, {80, 4, 560, 28}), 50)
        << "no reason shown for " << library[broken].name;
    EXPECT_TRUE(writePng(
        std::string(KV2WAV_SHOT_DIR) + "/editor-refused-" + std::to_string(broken) + ".png", after,
        width, height));
    // The second refusal is compared with the picture after the first, so its message must itself
    // differ from the one already on show.
    before = std::move(after);
  }

  // The library preset's resonance (225) is not the fresh preset's (0): its knob turns.
  const kv2wav::editor::Knob& resonance = knobOf(parameterNamed("filter.resonance"));
  const kv2wav::editor::Box knob{resonance.x - 16, resonance.y - 16, 32, 32};
  // Positions 0 and 1 are the broken presets, so 2 is the first that loads.
  const kv2wav::editor::Box good = kv2wav::editor::presetChip(2, inBass);
  editor().click(good.x + good.w / 2, good.y + good.h / 2);
  EXPECT_GT(changedIn(before, editor().pixels(&width, &height), width, knob), 20);
  ASSERT_EQ(editor().received().messages.size(), sent + 1);
  // The message names the preset by its file's path, which must be the one the browser listed.
  EXPECT_NE(editor().received().messages.back().bytes.find(library[2].path), std::string::npos);
}

// A library preset whose pattern plays.
kv2wav::editor::LibraryPreset patternPreset() {
  for (const kv2wav::editor::LibraryPreset& p :
       kv2wav::editor::scanLibrary(KV2WAV_LV2_BUNDLE "/resources/presets")) {
    // Picks the first preset in library order whose sequenceOff is zero. Each file is read and
    // decoded until one fits.
    if (kv::presetio::decodeImage(kv::presetio::readFileBytes(p.path)).record.sequenceOff == 0) {
      return p;
    }
  }
  throw std::runtime_error("no library preset with a pattern");
}

void runTool(const std::string& arguments) {
  // The arguments go to the shell as they are, so callers can redirect output but must quote their
  // paths themselves. Any status other than zero throws, which ends the test.
  const std::string command = std::string("'") + KV2WAV_TOOL + "' " + arguments;
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// The tool's render of a preset as a live render plays it: not normalised, no fades.
std::vector<int16_t> toolRender(kv::presetio::PresetImage image, const std::string& name) {
  // The image came in by value, so clearing these options leaves the caller's preset as it was.
  image.record.renderOptions = static_cast<uint16_t>(image.record.renderOptions &
                                                     ~(kv::kRenderNormalise | kv::kRenderFades));
  const std::string dir = std::string(KV2WAV_SHOT_DIR) + "/editor-renders";
  std::filesystem::create_directories(dir);
  const std::string syn = dir + "/" + name + ".syn", raw = dir + "/" + name + ".raw";
  const std::vector<uint8_t> bytes = kv::presetio::encodeImage(image);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool opens it.
  std::ofstream(syn, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  runTool("render '" + syn + "' -o '" + raw + "' --quiet --force-format");
  const std::vector<uint8_t> rendered = kv::presetio::readFileBytes(raw);
  std::vector<int16_t> samples(rendered.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The raw file holds 16-bit samples with the low byte first: bytes 0x34 0x12 make 0x1234.
    // Values from 0x8000 up become negative through the cast.
    samples[i] = static_cast<int16_t>(rendered[2 * i] | rendered[2 * i + 1] << 8);
  }
  return samples;
}

int32_t tempoOf(const kv::Preset& p) {
  // A preset without a tempo of its own counts as 120 beats a minute, the same value for the
  // transport and for the length of a pass.
  return p.tempo > 0 ? p.tempo : 120;
}

// The frames of one pass of the pattern, at most four seconds.
int64_t passFrames(const kv::Preset& p) {
  // Finds the last step that holds a note; rests are negative. Whole bars of 16 steps are played
  // up to there, so a last note on step 20 gives 20 / 16 + 1 = 2 bars. A pattern of rests alone
  // still counts as one bar.
  int last = 0;
  for (int s = 0; s < 128; ++s) {
    last = p.notes[s] >= 0 ? s : last;
  }
  // Frames in a tick: 44100 * 120 / 1000 / tempo, or 44.1 at 120 beats a minute. A bar of 2000
  // ticks is then 88200 frames, and two bars come to 176400, just the limit of four seconds.
  // Slower or longer patterns are cut there.
  const double perTick = 44100.0 * 120 / 1000 / tempoOf(p);
  const int64_t bars =
      (last / 16 + 1) * static_cast<int64_t>(perTick * 2000) * (p.doubleLength != 0 ? 2 : 1);
  return std::min<int64_t>(bars, 4 * 44100);
}

kv::presetio::PresetImage playedImage(Lv2Instance& dsp) {
  // Goes through the instance's own saved state, so a test sees what the instance holds and not
  // what the window believes. The preset is one part of that state and is taken out before
  // decoding.
  const std::vector<uint8_t> state = dsp.saveState();
  return kv::presetio::decodeImage(kv2wav::plugin::decodeState(state.data(), state.size()).preset);
}

TEST(EditorPanels, TheGridFindsEachStepAndItsMarks) {
  for (int s = 0; s < kv2wav::editor::kSteps; ++s) {
    const kv2wav::editor::Box c = kv2wav::editor::stepCell(s);
    EXPECT_TRUE(kv2wav::editor::kPattern.contains(c.x, c.y)) << s;
    EXPECT_TRUE(kv2wav::editor::kPattern.contains(c.x + c.w, c.y + c.h)) << s;
    // The marks are placed from the cell's right edge, the slide 21 pixels in and the accent 7,
    // while the note takes the left part. The clicks in the tests below aim at the same offsets.
    const struct {
      float x;
      kv2wav::editor::CellPart part;
    } parts[] = {{c.x + 3, kv2wav::editor::CellPart::note},
                 {c.x + c.w - 21, kv2wav::editor::CellPart::slide},
                 {c.x + c.w - 7, kv2wav::editor::CellPart::accent}};
    for (const auto& p : parts) {
      const kv2wav::editor::CellHit hit = kv2wav::editor::cellAt(p.x, c.y + c.h / 2);
      EXPECT_EQ(hit.step, s);
      EXPECT_EQ(hit.part, p.part) << s;
    }
  }
  // Inside the panel but left of the cells: a hit on the panel alone gives step -1.
  EXPECT_EQ(
      kv2wav::editor::cellAt(kv2wav::editor::kPattern.x + 2, kv2wav::editor::kPattern.y + 30).step,
      -1);
}

TEST(EditorPanels, ThePlayingStepFollowsTheTempoAndLoopsOverTheBars) {
  int16_t notes[128];
  std::fill(std::begin(notes), std::end(notes), int16_t{-1});
  notes[0] = 12;
  notes[20] = 14;  // two bars
  // At 120 beats a minute a step is 125 ticks of 44.1 frames: 5512 frames (a bar 88200).
  const struct {
    int64_t frames;
    int32_t tempo;
    bool half;
    int step;
  } cases[] = {{0, 120, false, 0},      {5512, 120, false, 0},   {5513, 120, false, 1},
               {88200, 120, false, 16}, {176400, 120, false, 0}, {176400 + 5513, 120, false, 1},
               {11025, 120, true, 1},   {5513, 240, false, 2},   {-1, 120, false, -1},
               {1000, 0, false, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(kv2wav::editor::playingStep(c.frames, c.tempo, c.half, notes), c.step)
        << c.frames << " frames at " << c.tempo;
  }
}

// A click on a step's note makes it a rest, on its slide mark ties it, on its accent mark
// accents it: the instrument plays that pattern as the tool renders it.
TEST_F(EditorTest, ClicksOnTheGridChangeThePatternThatPlays) {
  const kv2wav::editor::LibraryPreset preset = patternPreset();
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(preset.path);
  ASSERT_TRUE(dsp().loadState(bytes));
  editor().run();
  const kv::presetio::PresetImage original = kv::presetio::decodeImage(bytes);
  kv::presetio::PresetImage edited = original;
  // Starts from the first step that sounds, so that turning it into a rest really changes what is
  // heard.
  int first = 0;
  while (first < 127 && edited.record.notes[first] < 0) {
    ++first;
  }
  const kv2wav::editor::Box note = kv2wav::editor::stepCell(first);
  const kv2wav::editor::Box slide = kv2wav::editor::stepCell(first + 1);
  const kv2wav::editor::Box accent = kv2wav::editor::stepCell(first + 2);
  // Each click lands on a different step, so one edit cannot hide another. The expected preset is
  // built up by hand beside them.
  editor().click(note.x + 6, note.y + note.h / 2);
  editor().click(slide.x + slide.w - 21, slide.y + slide.h / 2);
  editor().click(accent.x + accent.w - 7, accent.y + accent.h / 2);
  edited.record.notes[first] = -1;
  // The slide mark steps through 0, 1 and 2 and back to 0, while the accent simply switches
  // between on and off.
  edited.record.slide[first + 1] = static_cast<int16_t>((edited.record.slide[first + 1] + 1) % 3);
  edited.record.accent[first + 2] = edited.record.accent[first + 2] != 0 ? 0 : 1;

  // Each edit went out as one event that a host's event buffer of the size the plugin asks
  // for holds, with the sequence's header and the event's frame.
  const size_t buffer = eventInputSize();
  for (const Message& m : editor().received().messages) {
    EXPECT_LE(16 + m.bytes.size(), buffer);
  }
  // All 128 steps are compared, so an edit that also touched some other step would be noticed.
  const kv::presetio::PresetImage played = playedImage(dsp());
  for (int s = 0; s < 128; ++s) {
    EXPECT_EQ(played.record.notes[s], edited.record.notes[s]) << "step " << s;
    EXPECT_EQ(played.record.slide[s], edited.record.slide[s]) << "step " << s;
    EXPECT_EQ(played.record.accent[s], edited.record.accent[s]) << "step " << s;
  }
  const int64_t frames = passFrames(edited.record);
  const kvtest::plugin::Take take = kvtest::plugin::play(
      dsp(), {}, frames, kBlock, {true, static_cast<double>(tempoOf(edited.record)), 0});
  // A difference of -1 means that the take equals the tool's render over all the frames compared.
  EXPECT_EQ(kvtest::plugin::firstDifference(take, toolRender(edited, "edited"), frames), -1);
  // The counter-check: if the original preset matched too, the match above would prove nothing
  // about the edits.
  EXPECT_NE(kvtest::plugin::firstDifference(take, toolRender(original, "original"), frames), -1)
      << "the edit is not heard";
}

TEST_F(EditorTest, ThePlayingStepIsLitInPatternMode) {
  const kv2wav::editor::LibraryPreset preset = patternPreset();
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(preset.path);
  ASSERT_TRUE(dsp().loadState(bytes));
  const kv::Preset p = kv::presetio::decodeImage(bytes).record;
  editor().roll(true, tempoOf(p));
  const int rounds = 40;
  editor().run(rounds);
  // The last idle comes after the last block, so the window has seen 40 * 512 = 20480 frames. At
  // 120 beats a minute with single length that is step 3, since 20480 / 5512.5 is 3.7.
  const int lit = kv2wav::editor::playingStep(int64_t{rounds} * kBlock, tempoOf(p),
                                              p.doubleLength != 0, p.notes);
  ASSERT_GE(lit, 0);
  unsigned width = 0, height = 0;
  const std::vector<uint8_t> rgb = editor().pixels(&width, &height);
  // Looks at one pixel near the cell's lower left corner and compares it with the exact colour of
  // a lit cell, so a change to that colour in the editor must be made here too.
  const auto litAt = [&](int step) {
    const kv2wav::editor::Box c = kv2wav::editor::stepCell(step);
    const size_t at =
        (size_t{static_cast<unsigned>(c.y + c.h - 3)} * width + static_cast<unsigned>(c.x + 2)) * 3;
    return rgb[at] == 60 && rgb[at + 1] == 96 && rgb[at + 2] == 140;
  };
  for (int s = 0; s < kv2wav::editor::kSteps; ++s) {
    // Every cell is checked, so a step that stays lit after the position has moved on fails as
    // well.
    EXPECT_EQ(litAt(s), s == lit) << "step " << s;
  }
}

// The amplitude envelope's second point dragged right and up: its time and level, the live
// parameters envelopes.0.times.1 and envelopes.0.levels.1, go to the host between gestures
// and the instrument plays them.
TEST_F(EditorTest, ADragOnAnEnvelopePointChangesItsParameters) {
  const int32_t time = parameterNamed("envelopes.0.times.1");
  const int32_t level = parameterNamed("envelopes.0.levels.1");
  const uint32_t timePort = portOf("envelopes_0_times_1");
  const uint32_t levelPort = portOf("envelopes_0_levels_1");
  ASSERT_NE(timePort, UINT32_MAX);
  ASSERT_NE(levelPort, UINT32_MAX);
  // A default preset supplies the starting times and levels, since the instance has loaded nothing
  // else. The curve built from them gives the point's place in the window.
  const kv::EnvelopeSettings fresh = kv::Preset().envelopes[0];
  const kv2wav::editor::Curve curve(kv2wav::editor::curveBox(0), fresh.times, fresh.levels);
  ASSERT_EQ(curve.points().size(), 2u);
  const kv2wav::editor::CurvePoint point = curve.points()[1];
  editor().drag(point.x, point.y, 30, -24);

  const Received& r = editor().received();
  ASSERT_FALSE(r.writes.empty());
  // The drag may send many values for each port; the map keeps the latest of each, which are the
  // ones that must match.
  std::map<uint32_t, float> last;
  for (const Write& w : r.writes) {
    EXPECT_TRUE(w.port == timePort || w.port == levelPort) << w.port;
    last[w.port] = w.value;
  }
  // The expected values come from the same curve with the whole distance of the drag, so this
  // tests that the window follows the curve's own scaling. The mask takes the low eight bits of
  // the level.
  const int32_t wantTime = curve.timeAfter(fresh.times[1], 30);
  const int32_t wantLevel = curve.levelAfter(fresh.levels[1] & 0xff, -24);
  EXPECT_GT(wantTime, fresh.times[1]);
  EXPECT_GT(wantLevel, 0);
  EXPECT_EQ(last[timePort], static_cast<float>(wantTime));
  EXPECT_EQ(last[levelPort], static_cast<float>(wantLevel));
  // One drag moves two parameters: both are grabbed first and both are released at the end, which
  // makes four touches.
  ASSERT_EQ(r.touches.size(), 4u);
  EXPECT_TRUE(r.touches[0].grabbed && r.touches[1].grabbed);
  EXPECT_FALSE(r.touches[2].grabbed || r.touches[3].grabbed);
  const kv::presetio::PresetImage played = playedImage(dsp());
  EXPECT_EQ(played.record.envelopes[0].times[1], wantTime);
  EXPECT_EQ(played.record.envelopes[0].levels[1], wantLevel);
  (void)time;
  (void)level;
}

// Counts pixels with strong red and green but little blue, the colour of the trace, inside the
// scope's frame. The margins keep the border and the top strip out. Like changedIn(), it needs the
// window at its smallest size.
int scopePixels(Editor& editor) {
  unsigned width = 0, height = 0;
  const std::vector<uint8_t> rgb = editor.pixels(&width, &height);
  const kv2wav::editor::Box& b = kv2wav::editor::kScope;
  int lit = 0;
  for (auto y = static_cast<unsigned>(b.y + 20); y < static_cast<unsigned>(b.y + b.h - 6); ++y) {
    for (auto x = static_cast<unsigned>(b.x + 6); x < static_cast<unsigned>(b.x + b.w - 6); ++x) {
      const size_t at = (size_t{y} * width + x) * 3;
      lit += rgb[at] > 150 && rgb[at + 1] > 110 && rgb[at + 2] < 120 ? 1 : 0;
    }
  }
  return lit;
}

TEST_F(EditorTest, TheScopeShowsTheOutputWhileANotePlays) {
  // A library preset in note mode, silent until a key plays.
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(
      std::string(KV2WAV_LV2_BUNDLE) + "/resources/presets/bass/acid_squelch.syn");
  ASSERT_TRUE(
      dsp().loadState(kv2wav::plugin::encodeState({bytes, {kv2wav::plugin::Mode::note, 100}})));
  editor().run();
  // Nothing of the trace's colour may show in silence, otherwise the count after the note would
  // not prove that the scope drew it.
  EXPECT_EQ(scopePixels(editor()), 0);
  const kv2wav::editor::Box c4 = kv2wav::editor::keyBox(60);
  editor().click(c4.x + c4.w / 2, c4.y + c4.h * 0.8f);
  const std::vector<float>& out = editor().output();
  // Checks the sound on its own first, so a silent instance can be told apart from a scope that
  // does not draw.
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
  EXPECT_GT(scopePixels(editor()), 100);
  unsigned width = 0, height = 0;
  const std::vector<uint8_t> rgb = editor().pixels(&width, &height);
  EXPECT_TRUE(writePng(std::string(KV2WAV_SHOT_DIR) + "/editor-scope.png", rgb, width, height));
}

// A state the host loads, then the window opened again: it shows that preset's values and
// pattern, and the host's stale port value (as an LV2 host sends its ports' values to a
// window it opens) does not turn the knob away from what plays.
TEST_F(EditorTest, AWindowOpenedAfterAStateLoadShowsThatPreset) {
  const int32_t resonance = parameterNamed("filter.resonance");
  const kv2wav::editor::Knob& knob = knobOf(resonance);
  const kv2wav::editor::Box around{knob.x - 16, knob.y - 16, 32, 32};
  unsigned width = 0, height = 0;
  const std::vector<uint8_t> fresh = editor().pixels(&width, &height);
  const std::string path =
      std::string(KV2WAV_LV2_BUNDLE) + "/resources/presets/bass/acid_squelch.syn";
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(path);
  // A precondition of the test: the fresh preset's resonance is 0, so only a preset with another
  // value can turn the knob.
  ASSERT_NE(kv::presetio::decodeImage(bytes).record.filter.resonance, 0);
  ASSERT_TRUE(dsp().loadState(bytes));
  reopen();
  const std::vector<uint8_t> loaded = editor().pixels(&width, &height);
  EXPECT_GT(changedIn(fresh, loaded, width, around), 20);
  EXPECT_GT(changedIn(fresh, loaded, width, kv2wav::editor::kPattern), 500);
  // Sends the fresh preset's 0 to the window alone, while the instance still plays the loaded
  // value. The knob must not change by a single pixel.
  editor().tell(portOf("filter_resonance"), 0);
  EXPECT_EQ(changedIn(loaded, editor().pixels(&width, &height), width, around), 0);
}

// DPF's X11 file dialog only opens files: without a desktop portal to save through (as under
// Xvfb) the Save button writes a new file into the user's preset folder, never over another.
TEST_F(EditorTest, SaveWithoutADialogWritesANewFileIntoTheUsersFolder) {
  const std::string data = std::string(KV2WAV_SHOT_DIR) + "/editor-data";
  std::filesystem::remove_all(data);
  // The plugin's UI runs in this process, so it sees the variable. It points saving at a scratch
  // folder, emptied above so that the first save gets the plain name.
  ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
  ASSERT_TRUE(dsp().loadState(kv::presetio::readFileBytes(
      std::string(KV2WAV_LV2_BUNDLE) + "/resources/presets/bass/acid_squelch.syn")));
  editor().run();
  // Moves one value away from the library's file, so the saved preset can be told from a mere copy
  // of it.
  editor().automate(portOf("filter_cutoff"), 201);
  const kv2wav::editor::Box& save = kv2wav::editor::kSaveButton;
  // Two clicks save twice: the first makes acid_squelch.syn, and the second must take the next
  // free name instead of writing over it.
  editor().click(save.x + save.w / 2, save.y + save.h / 2);
  editor().click(save.x + save.w / 2, save.y + save.h / 2);
  unsetenv("XDG_DATA_HOME");
  const std::vector<uint8_t> state = dsp().saveState();
  const std::vector<uint8_t> preset =
      kv2wav::plugin::decodeState(state.data(), state.size()).preset;
  for (const char* name : {"acid_squelch.syn", "acid_squelch-2.syn"}) {
    const std::string path = data + "/kv2wav/presets/" + name;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(kv::presetio::readFileBytes(path), preset) << path;
  }
  EXPECT_EQ(kv::presetio::decodeImage(preset).record.filter.cutoff, 201);
}

TEST(EditorLibrary, ANewPresetFileNeverReplacesOne) {
  const std::string folder = std::string(KV2WAV_SHOT_DIR) + "/editor-new/presets";
  std::filesystem::remove_all(folder);
  // Expected names by example: letters go to lower case, a run of other characters becomes one
  // underscore, none is left at either end, and the first title stops at its colon. Slashes and
  // dots are treated the same way, so a title cannot lead out of the folder. An empty title
  // becomes "preset".
  const struct {
    const char* title;
    const char* file;
  } cases[] = {{"Acid squelch: resonant ramp bass", "acid_squelch.syn"},
               {"  Über -- Bass 2  ", "ber_bass_2.syn"},
               {"../../etc/passwd", "etc_passwd.syn"},
               {"", "preset.syn"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kv2wav::editor::newPresetPath(folder, c.title), folder + "/" + c.file) << c.title;
  }
  // The test has removed the folder and does not make it again, so this write relies on
  // newPresetPath() having created it. With the name taken, the next answer must be preset-2.syn.
  std::ofstream(folder + "/preset.syn") << "taken";
  EXPECT_EQ(kv2wav::editor::newPresetPath(folder, ""), folder + "/preset-2.syn");
  // A plain file stands where a folder would be needed, so the folder cannot be made and the
  // answer is an empty path.
  std::ofstream(folder + "/blocked") << "a file";
  EXPECT_EQ(kv2wav::editor::newPresetPath(folder + "/blocked/inner", "x"), "");
}

TEST_F(EditorTest, SaveWritesThePresetThatPlays) {
  const uint32_t cutoff = portOf("filter_cutoff");
  editor().automate(cutoff, 201);
  // Taken after the change, so one snapshot serves both as what is saved and as what the file is
  // compared with.
  const std::vector<uint8_t> state = dsp().saveState();
  const std::string dir = std::string(KV2WAV_SHOT_DIR) + "/editor-save";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/saved.syn";
  std::string reason;
  ASSERT_TRUE(kv2wav::editor::savePresetFile(path, state, &reason)) << reason;
  EXPECT_EQ(kv::presetio::readFileBytes(path),
            kv2wav::plugin::decodeState(state.data(), state.size()).preset);
  // A finished save must leave no file under the temporary name behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  // The tool reads it as that preset.
  runTool("preset show '" + path + "' > '" + dir + "/shown.json'");
  const std::vector<uint8_t> shown = kv::presetio::readFileBytes(dir + "/shown.json");
  EXPECT_EQ(kv::presetio::fromJson(std::string(shown.begin(), shown.end())).record.filter.cutoff,
            201);
  // A write that cannot be made names why and leaves the file it would replace.
  EXPECT_FALSE(kv2wav::editor::savePresetFile(dir + "/missing/saved.syn", state, &reason));
  EXPECT_NE(reason.find("cannot write"), std::string::npos) << reason;
  // Three bytes are not a state, so the save must be refused, and the file at that path must still
  // hold the earlier preset.
  EXPECT_FALSE(kv2wav::editor::savePresetFile(path, {1, 2, 3}, &reason));
  EXPECT_EQ(kv::presetio::readFileBytes(path),
            kv2wav::plugin::decodeState(state.data(), state.size()).preset);
}

// The CLAP plugin's editor, as a CLAP host on X11 shows it: created through the GUI extension,
// embedded in a window of the host's, idled by the host's timer; blocks played in between,
// their output events kept.
class ClapWindow {
 public:
  // An event the plugin sent out of a block. For the two gesture types the value is 0 and means
  // nothing.
  struct OutEvent {
    uint16_t type;
    clap_id param;
    double value;
  };

  // Returns at the first step that fails, with shown_ still false, and the destructor releases
  // whatever was reached. The member defaults, the host structures among them, are set before this
  // body runs, so the plugin can call back from its first moment.
  ClapWindow() {
    display_ = XOpenDisplay(nullptr);
    library_ = dlopen(KV2WAV_CLAP_FILE, RTLD_NOW | RTLD_LOCAL);
    if (display_ == nullptr || library_ == nullptr) {
      return;
    }
    entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(library_, "clap_entry"));
    // A failed init clears entry_, so the destructor does not call deinit for an entry that was
    // never set up.
    if (entry_ == nullptr || !entry_->init(KV2WAV_CLAP_FILE)) {
      entry_ = nullptr;
      return;
    }
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    plugin_ = factory->create_plugin(factory, &host_, "org.kv2wav.instrument");
    // The order CLAP asks for: init, then activate with the rate and the range of block sizes,
    // then start_processing. Extensions are fetched only after init.
    if (plugin_ == nullptr || !plugin_->init(plugin_) ||
        !plugin_->activate(plugin_, 44100, 1, 4096) || !plugin_->start_processing(plugin_)) {
      return;
    }
    params_ =
        static_cast<const clap_plugin_params_t*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    gui_ = static_cast<const clap_plugin_gui_t*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
    timer_ = static_cast<const clap_plugin_timer_support_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    if (gui_ == nullptr || timer_ == nullptr ||
        !gui_->is_api_supported(plugin_, CLAP_WINDOW_API_X11, false) ||
        !gui_->create(plugin_, CLAP_WINDOW_API_X11, false)) {
      return;
    }
    gui_->set_scale(plugin_, 1.0);
    uint32_t width = 0, height = 0;
    gui_->get_size(plugin_, &width, &height);
    parent_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, parent_);
    XSync(display_, False);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent_;
    // Besides being shown, the editor must have registered its timer, since run() has no other way
    // to idle it.
    shown_ =
        gui_->set_parent(plugin_, &window) && gui_->show(plugin_) && timerId_ != CLAP_INVALID_ID;
  }
  // Undoes the constructor backwards: the window first, then the plugin's processing and the
  // plugin, then the entry, and only then the library that holds their code. The parent window
  // goes after the editor inside it.
  ~ClapWindow() {
    if (plugin_ != nullptr) {
      if (gui_ != nullptr) {
        gui_->destroy(plugin_);
      }
      plugin_->stop_processing(plugin_);
      plugin_->deactivate(plugin_);
      plugin_->destroy(plugin_);
    }
    if (entry_ != nullptr) {
      entry_->deinit();
    }
    if (library_ != nullptr) {
      dlclose(library_);
    }
    if (display_ != nullptr) {
      if (parent_ != 0) {
        XDestroyWindow(display_, parent_);
      }
      XCloseDisplay(display_);
    }
  }
  ClapWindow(const ClapWindow&) = delete;
  ClapWindow& operator=(const ClapWindow&) = delete;

  bool open() const { return shown_; }
  Display* display() const { return display_; }
  const std::vector<OutEvent>& events() const { return events_; }
  int dirty() const { return dirty_; }
  // Asks the plugin itself, so a test can compare what it holds with what it reported in its
  // events.
  double value(clap_id id) const {
    double v = 0;
    params_->get_value(plugin_, id, &v);
    return v;
  }

  // The host's loop: a block, then the editor's timer.
  void run(int rounds = 10) {
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer_t out{};
    out.data32 = channels;
    out.channel_count = 2;
    clap_process_t process{};
    process.frames_count = kBlock;
    process.audio_outputs = &out;
    process.audio_outputs_count = 1;
    // The input list is always empty, so every parameter event that comes out was caused by the
    // editor. No transport is given either, which in CLAP means that the host has none to follow.
    process.in_events = &noEvents_;
    process.out_events = &outEvents_;
    for (int i = 0; i < rounds; ++i) {
      plugin_->process(plugin_, &process);
      XSync(display_, False);
      // The timer is fired by hand once a round, whatever period the plugin asked for, which keeps
      // blocks and idles in a fixed order.
      timer_->on_timer(plugin_, timerId_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void click(float x, float y) {
    XTestFakeMotionEvent(display_, -1, static_cast<int>(x), static_cast<int>(y), 0);
    run(2);
    XTestFakeButtonEvent(display_, 1, True, 0);
    run(2);
    XTestFakeButtonEvent(display_, 1, False, 0);
    run(3);
  }

  std::vector<uint8_t> pixels(unsigned* width, unsigned* height) {
    XWindowAttributes a{};
    // The host here knows only its own parent window. The picture of it takes in the visible
    // embedded editor as well.
    XGetWindowAttributes(display_, parent_, &a);
    *width = static_cast<unsigned>(a.width);
    *height = static_cast<unsigned>(a.height);
    XImage* image = XGetImage(display_, parent_, 0, 0, *width, *height, AllPlanes, ZPixmap);
    std::vector<uint8_t> rgb;
    if (image == nullptr) {
      return rgb;
    }
    for (unsigned y = 0; y < *height; ++y) {
      for (unsigned x = 0; x < *width; ++x) {
        const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        rgb.push_back(static_cast<uint8_t>((p >> 16) & 0xff));
        rgb.push_back(static_cast<uint8_t>((p >> 8) & 0xff));
        rgb.push_back(static_cast<uint8_t>(p & 0xff));
      }
    }
    XDestroyImage(image);
    return rgb;
  }

 private:
  // The way back from CLAP's C callbacks to this object, which host_ carries in host_data. That
  // stored address is also why the class cannot be copied.
  static ClapWindow& of(const clap_host_t* host) {
    return *static_cast<ClapWindow*>(host->host_data);
  }
  // Offers four extensions; null tells the plugin that the host does not support the one it asked
  // for.
  static const void* extension(const clap_host_t* host, const char* id) {
    ClapWindow& self = of(host);
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self.timerSupport_;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &self.hostGui_;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self.hostParams_;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &self.hostState_;
    return nullptr;
  }

  clap_host_t host_{CLAP_VERSION_INIT,
                    this,
                    "kv2wav editor test",
                    "kv2wav",
                    "",
                    "1",
                    extension,
                    [](const clap_host_t*) {},
                    [](const clap_host_t*) {},
                    [](const clap_host_t*) {}};
  // One timer is enough, so its id is a fixed number, handed to the plugin and kept for run().
  // Unregistering resets it, and without a valid id the constructor would not count the window as
  // open.
  clap_host_timer_support_t timerSupport_{[](const clap_host_t* host, uint32_t, clap_id* id) {
                                            *id = 7;
                                            of(host).timerId_ = 7;
                                            return true;
                                          },
                                          [](const clap_host_t* host, clap_id) {
                                            of(host).timerId_ = CLAP_INVALID_ID;
                                            return true;
                                          }};
  clap_host_gui_t hostGui_{
      [](const clap_host_t*) {}, [](const clap_host_t*, uint32_t, uint32_t) { return true; },
      [](const clap_host_t*) { return false; }, [](const clap_host_t*) { return false; },
      [](const clap_host_t*, bool) {}};
  clap_host_params_t hostParams_{[](const clap_host_t*, clap_param_rescan_flags) {},
                                 [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                                 [](const clap_host_t*) {}};
  // Counts how often the plugin says that its state has changed, so a test can tell one report
  // from several.
  clap_host_state_t hostState_{[](const clap_host_t* host) { ++of(host).dirty_; }};
  clap_input_events_t noEvents_{nullptr, [](const clap_input_events_t*) { return uint32_t{0}; },
                                [](const clap_input_events_t*, uint32_t) {
                                  return static_cast<const clap_event_header_t*>(nullptr);
                                }};
  // The header's type decides which structure the event really is, so it is checked before the
  // cast. Values and gestures share one list, which keeps their order. Other events are accepted
  // and dropped.
  clap_output_events_t outEvents_{
      this, [](const clap_output_events_t* list, const clap_event_header_t* e) {
        auto& self = *static_cast<ClapWindow*>(list->ctx);
        if (e->type == CLAP_EVENT_PARAM_VALUE) {
          const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
          self.events_.push_back({e->type, v->param_id, v->value});
        } else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                   e->type == CLAP_EVENT_PARAM_GESTURE_END) {
          const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
          self.events_.push_back({e->type, g->param_id, 0});
        }
        return true;
      }};
  Display* display_ = nullptr;
  void* library_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_gui_t* gui_ = nullptr;
  const clap_plugin_timer_support_t* timer_ = nullptr;
  clap_id timerId_ = CLAP_INVALID_ID;
  Window parent_ = 0;
  bool shown_ = false;
  int dirty_ = 0;
  std::vector<OutEvent> events_;
};

TEST(ClapEditor, OpensThroughTheGuiExtensionAndSendsADragToTheHost) {
  ClapWindow clap;
  if (clap.display() == nullptr) {
    GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
  }
  ASSERT_TRUE(clap.open());
  clap.run();
  unsigned width = 0, height = 0;
  const std::vector<uint8_t> rgb = clap.pixels(&width, &height);
  ASSERT_EQ(width, static_cast<unsigned>(kv2wav::editor::kWidth));
  int bright = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    bright += rgb[i] > 200 && rgb[i + 1] > 200 && rgb[i + 2] > 200 ? 1 : 0;
  }
  EXPECT_GT(bright, 300);
  EXPECT_TRUE(writePng(std::string(KV2WAV_SHOT_DIR) + "/editor-clap.png", rgb, width, height));

  const int32_t cutoff = parameterNamed("filter.cutoff");
  const kv2wav::editor::Knob& knob = knobOf(cutoff);
  Display* d = clap.display();
  XTestFakeMotionEvent(d, -1, static_cast<int>(knob.x), static_cast<int>(knob.y), 0);
  clap.run(3);
  XTestFakeButtonEvent(d, 1, True, 0);
  clap.run(3);
  for (int dy = 5; dy <= 60; dy += 5) {
    XTestFakeMotionEvent(d, -1, static_cast<int>(knob.x), static_cast<int>(knob.y) - dy, 0);
    clap.run(1);
  }
  XTestFakeButtonEvent(d, 1, False, 0);
  clap.run(3);
  const std::vector<ClapWindow::OutEvent>& e = clap.events();
  // The least a drag can send: a gesture's begin, one value and the gesture's end. The check also
  // covers the index of size - 2 used below.
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e.front().type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(e.back().type, CLAP_EVENT_PARAM_GESTURE_END);
  KvParameterInfo info{};
  ASSERT_EQ(kvParameterInfo(cutoff, &info), 1);
  // Default plus 77, as for the same drag in the LV2 window: 76.5 rounded away from zero.
  const double want = info.defaultValue + std::lround(255 * 60 / 200.0);
  for (const ClapWindow::OutEvent& o : e) {
    EXPECT_EQ(o.param, static_cast<clap_id>(cutoff));
  }
  // The last event is the gesture's end, so the one before it must carry the final value. The
  // plugin is then asked for its own value, which has to agree.
  EXPECT_EQ(e[e.size() - 2].value, want);
  EXPECT_EQ(clap.value(static_cast<clap_id>(cutoff)), want);
}

TEST(ClapEditor, TheBrowserLoadsALibraryPresetIntoThePlugin) {
  ClapWindow clap;
  if (clap.display() == nullptr) {
    GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
  }
  ASSERT_TRUE(clap.open());
  clap.run();
  const kv2wav::editor::Box tab = kv2wav::editor::categoryTab(0);
  clap.click(tab.x + tab.w / 2, tab.y + tab.h / 2);
  // bass/acid_squelch, the first of the library, as the CLAP plugin's resources hold it.
  const kv2wav::editor::Box chip = kv2wav::editor::presetChip(0, 8);
  clap.click(chip.x + chip.w / 2, chip.y + chip.h / 2);
  const std::vector<uint8_t> bytes = kv::presetio::readFileBytes(
      std::string(KV2WAV_CLAP_RESOURCES) + "/presets/bass/acid_squelch.syn");
  EXPECT_EQ(clap.value(static_cast<clap_id>(parameterNamed("filter.resonance"))),
            kv::presetio::decodeImage(bytes).record.filter.resonance);
  // Loading one preset must mark the host's project as changed exactly once.
  EXPECT_EQ(clap.dirty(), 1);
}

// What an open editor holds of the process and of the X server.
struct Held {
  size_t files = 0;
  unsigned windows = 0;
};

Held held(Display* display) {
  Held h;
  // Counting opens the folder itself, which adds the same one entry before and after and so
  // cancels out.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++h.files;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  // Lists only the direct children of the root window, which is where the parent windows of these
  // tests are made.
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &h.windows);
  XFree(children);
  return h;
}

TEST(EditorWindow, OpensAndClosesAHundredTimesLeavingNothingBehind) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
  }
  const std::unique_ptr<Lv2Instance> dsp = kvtest::plugin::openLv2Instance(KV2WAV_LV2_BUNDLE);
  // The first opening loads the module's and Mesa's own for good.
  {
    // The block closes this window before anything is counted. The display used for counting is
    // open in both counts, so it does not affect the comparison.
    Editor first(KV2WAV_LV2_BUNDLE, *dsp);
    ASSERT_TRUE(first.open());
    first.run(1);
  }
  XSync(display, False);
  const Held before = held(display);
  for (int i = 0; i < 100; ++i) {
    // Each editor is destroyed at the end of its turn, so there is never more than one open, and
    // the shared instance must stand a hundred of them in a row.
    Editor editor(KV2WAV_LV2_BUNDLE, *dsp);
    ASSERT_TRUE(editor.open()) << "opening " << i;
    editor.run(1);
  }
  XSync(display, False);
  const Held after = held(display);
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.windows, before.windows);
  XCloseDisplay(display);
}

TEST(ClapEditor, OpensAndClosesAHundredTimesLeavingNothingBehind) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
  }
  {
    // Unlike the LV2 test, each turn here loads and unloads the whole plugin with its window, so
    // the entry's init and deinit are exercised too.
    ClapWindow first;
    ASSERT_TRUE(first.open());
    first.run(1);
  }
  XSync(display, False);
  const Held before = held(display);
  for (int i = 0; i < 100; ++i) {
    ClapWindow clap;
    ASSERT_TRUE(clap.open()) << "opening " << i;
    clap.run(1);
  }
  XSync(display, False);
  const Held after = held(display);
  EXPECT_EQ(after.files, before.files);
  EXPECT_EQ(after.windows, before.windows);
  XCloseDisplay(display);
}

}  // namespace
