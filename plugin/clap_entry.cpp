// The CLAP entry points, written on the CLAP headers: parameter, note and
// transport events apply at their frames, and the state survives a host
// stream that returns it a few bytes a read. On X11 the plugin has the
// editor window of the LV2 and VST3 plugins (clap_editor.h): its parameter
// changes, gestures and notes reach the audio thread through a queue and go
// on to the host as output events; its states load on the main thread.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clap_editor.h"
#include "editor_link.h"
#include "extra/Base64.hpp"
#include "instrument.h"
#include "output_ring.h"
#include "rate_converter.h"

namespace {

using kv2wav::plugin::Instrument;
using kv2wav::plugin::RateConverter;

// A project file from anywhere may hold a state: one far beyond any preset is refused.
constexpr size_t kLargestState = size_t{1} << 24;

// CLAP reads this list up to the null pointer, so that must stay last.
const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                           CLAP_PLUGIN_FEATURE_STEREO, nullptr};

// The id is what factoryCreate compares with the host's request, and hosts use it to find a plugin
// again, so changing it would break saved projects.
const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,
    "org.kv2wav.instrument",
    "kv2wav",
    "kv2wav",
    "",
    "",
    "",
    "1.0.0",
    "Plays kv2wav presets: MIDI notes or the preset's own pattern, exact against kv2wav render",
    kFeatures};

// What the editor tells the audio thread: a note, a parameter's value, a gesture.
struct EditorEvent {
  // A note uses only bytes, a change uses index and value, and the two gestures use only index.
  enum Kind : uint8_t { note, change, begin, end } kind;
  uint32_t index;
  int32_t value;
  uint8_t bytes[3];
};

// One producer (the main thread), one consumer at a time (process, or flush between blocks).
class EditorQueue {
 public:
  // head_ and tail_ count up without wrapping at kSize, and their difference is the number of
  // waiting events. With head 1030 and tail 10 there are 1020 waiting and the next goes into slot
  // 6; with tail 6 the queue is full. Returns false then and stores nothing.
  bool push(const EditorEvent& e) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in pop, so a slot is reused only after its old event has
    // been copied out.
    if (head - tail_.load(std::memory_order_acquire) == kSize) {
      return false;
    }
    events_[head % kSize] = e;
    // Published after the slot is written; the other way round, pop could read a half-written
    // event.
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Returns false and leaves the output untouched when nothing is waiting. Only the consumer moves
  // tail_, so it can read its own counter relaxed.
  bool pop(EditorEvent* e) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) {
      return false;
    }
    *e = events_[tail % kSize];
    // Frees the slot, so it must follow the copy.
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  // A power of two, so that the slot numbers stay continuous when the 32-bit counters overflow.
  static constexpr uint32_t kSize = 1024;
  std::array<EditorEvent, kSize> events_{};
  std::atomic<uint32_t> head_{0}, tail_{0};
};

// Declared early because EditorCalls holds a reference to it, while Plugin holds an EditorCalls by
// value; the methods that look inside it follow the full definition.
struct Plugin;

// The editor's calls, on the main thread.
class EditorCalls : public kv2wav::plugin::ClapEditorHost {
 public:
  explicit EditorCalls(Plugin& plugin) : plugin_(plugin) {}
  void editParameter(uint32_t index, bool started) override;
  void setParameter(uint32_t index, float value) override;
  void setState(const char* key, const char* value) override;
  void sendNote(uint8_t status, uint8_t note, uint8_t velocity) override;
  bool requestSize(uint32_t width, uint32_t height) override;

 private:
  void send(const EditorEvent& e);
  Plugin& plugin_;
};

// One instance for the host. Members are destroyed in reverse order, so the editor goes before the
// link and calls it was given, and the player before the instrument it was built on. Keep that
// order when adding members.
struct Plugin {
  clap_plugin_t clap;
  const clap_host_t* host;
  std::unique_ptr<Instrument> instrument;
  std::unique_ptr<RateConverter> player;  // while active
  kv2wav::plugin::OutputRing output;
  // Filled in by guiSetParent and handed to the editor by address, so it has to outlive the
  // window.
  kv2wav::plugin::EditorLink link{};
  EditorQueue fromEditor;
  EditorCalls calls{*this};
  std::unique_ptr<kv2wav::plugin::ClapEditor> editor;
  // Set by guiCreate; the window itself opens only in guiSetParent.
  bool guiCreated = false;
  // Kept here because the host may set it before there is a window; guiGetSize and guiSetParent
  // use it later.
  double scale = 1;
  // CLAP_INVALID_ID means that no timer is registered.
  clap_id timer = CLAP_INVALID_ID;
};

// Where the editor's preset browser finds the library: kv2wav/resources/presets beside the
// .clap file.
std::string& bundlePath() {
  // Written by entryInit and read by guiSetParent; a local static is built at its first use,
  // whatever the order of other statics.
  static std::string path;
  return path;
}

// Works because factoryCreate stores the Plugin's address in plugin_data.
Plugin* self(const clap_plugin_t* plugin) {
  return static_cast<Plugin*>(plugin->plugin_data);
}

// Called after a preset has loaded, when many values may have changed at once: the host rereads
// values and texts.
void hostRescan(const Plugin& p) {
  const auto* params =
      static_cast<const clap_host_params_t*>(p.host->get_extension(p.host, CLAP_EXT_PARAMS));
  if (params != nullptr && params->rescan != nullptr) {
    params->rescan(p.host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
  }
  // Asks the host for a call on its main thread, which arrives at pluginOnMainThread and runs the
  // instrument's collect.
  p.host->request_callback(p.host);
}

// The cast is unchecked, so T must be the type that belongs to the id. The result is null when the
// host lacks the extension.
template <typename T>
const T* hostExtension(const Plugin& p, const char* id) {
  return static_cast<const T*>(p.host->get_extension(p.host, id));
}

void EditorCalls::send(const EditorEvent& e) {
  if (!plugin_.fromEditor.push(e)) {
    return;
  }
  // A host that is not processing would leave the event waiting, so a flush is requested; either
  // paramsFlush or the next pluginProcess then empties the queue.
  if (const auto* params = hostExtension<clap_host_params_t>(plugin_, CLAP_EXT_PARAMS);
      params != nullptr && params->request_flush != nullptr) {
    params->request_flush(plugin_.host);
  }
}

void EditorCalls::editParameter(uint32_t index, bool started) {
  send({started ? EditorEvent::begin : EditorEvent::end, index, 0, {}});
}

void EditorCalls::setParameter(uint32_t index, float value) {
  // Parameters are whole numbers, so the window's float is rounded: 2.6 is sent as 3.
  send({EditorEvent::change, index, static_cast<int32_t>(std::lround(value)), {}});
}

void EditorCalls::sendNote(uint8_t status, uint8_t note, uint8_t velocity) {
  send({EditorEvent::note, 0, 0, {status, note, velocity}});
}

// A preset from the browser ("file") or an edited state ("preset", base64), loaded here on
// the main thread as a state from the host is.
void EditorCalls::setState(const char* key, const char* value) {
  // An unknown key leaves loaded false and the reason empty, and so takes the failure path below.
  std::string reason;
  bool loaded = false;
  if (std::strcmp(key, "file") == 0) {
    loaded = plugin_.instrument->loadFile(value, &reason);
  } else if (std::strcmp(key, "preset") == 0) {
    const std::vector<uint8_t> blob = d_getChunkFromBase64String(value);
    loaded = plugin_.instrument->loadState(blob.data(), blob.size(), &reason);
  }
  if (!loaded) {
    std::fprintf(stderr, "kv2wav: the editor's preset not loaded, the preset is kept: %s\n",
                 reason.c_str());
    return;
  }
  // The host did not start this change, so it has to be told that the project now differs from
  // what it saved. stateLoad has no need of this, since there the host supplied the state.
  if (const auto* state = hostExtension<clap_host_state_t>(plugin_, CLAP_EXT_STATE);
      state != nullptr && state->mark_dirty != nullptr) {
    state->mark_dirty(plugin_.host);
  }
  hostRescan(plugin_);
}

// Also false when the host has no GUI extension or no resize call; the window then keeps its size.
bool EditorCalls::requestSize(uint32_t width, uint32_t height) {
  const auto* gui = hostExtension<clap_host_gui_t>(plugin_, CLAP_EXT_GUI);
  return gui != nullptr && gui->request_resize != nullptr &&
         gui->request_resize(plugin_.host, width, height);
}

// The editor's events of a block: notes to the instrument at the block's start, values to it
// and, with the gestures, to the host.
void takeEditorEvents(Plugin& p, RateConverter* player, const clap_output_events_t* out) {
  // Events leave in the order the editor sent them, so a gesture's begin, its changes and its end
  // reach the host in sequence. The player is null when called from paramsFlush.
  EditorEvent e{};
  while (p.fromEditor.pop(&e)) {
    if (e.kind == EditorEvent::note) {
      // Without a player there is no block to play into, so the note is taken off the queue and
      // dropped.
      if (player != nullptr) {
        player->midi(0, e.bytes, 3);
      }
      continue;
    }
    if (e.kind == EditorEvent::change) {
      // During a block the value goes through the player at frame 0; in a flush it is set on the
      // instrument directly.
      if (player != nullptr) {
        player->parameter(0, static_cast<int32_t>(e.index), e.value);
      } else {
        p.instrument->setValue(static_cast<int32_t>(e.index), e.value);
      }
      clap_event_param_value_t v{};
      // The header holds size, time, event space, type and flags; time 0 puts the event at the
      // start of the block.
      v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      v.param_id = e.index;
      // In CLAP, -1 matches everything: the value is for the whole parameter, not for a single
      // note, port, channel or key.
      v.note_id = -1;
      v.port_index = -1;
      v.channel = -1;
      v.key = -1;
      v.value = e.value;
      out->try_push(out, &v.header);
      continue;
    }
    // Gestures change no sound. They tell the host when the user takes hold of a control and lets
    // go, which it needs for recording automation.
    clap_event_param_gesture_t g{};
    g.header = {sizeof g, 0, CLAP_CORE_EVENT_SPACE_ID,
                static_cast<uint16_t>(e.kind == EditorEvent::begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                   : CLAP_EVENT_PARAM_GESTURE_END),
                0};
    g.param_id = e.index;
    out->try_push(out, &g.header);
  }
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN, infinities and magnitudes
// from 2e9 up give 0; the bound lies inside the int32_t range, so the cast cannot overflow.
int32_t toInt(double value) {
  return std::isfinite(value) && std::fabs(value) < 2e9 ? static_cast<int32_t>(std::lround(value))
                                                        : 0;
}

// The flags say which fields the host has filled in; those without their flag keep Transport's
// defaults.
kv2wav::plugin::Transport transportOf(const clap_event_transport_t& t) {
  kv2wav::plugin::Transport out;
  out.playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  if ((t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0) {
    out.tempo = t.tempo;
  }
  if ((t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0) {
    // Both positions are fixed-point numbers with the same factor, so dividing their difference
    // gives beats: a song position of 18 beats in a bar that starts at 16 gives 2.0.
    out.beatInBar = static_cast<double>(t.song_pos_beats - t.bar_start) /
                    static_cast<double>(CLAP_BEATTIME_FACTOR);
  }
  if ((t.flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0 && t.tsig_num > 0 && t.tsig_denom > 0) {
    // CLAP counts beats in quarter notes.
    out.beatsPerBar = 4.0 * t.tsig_num / t.tsig_denom;
  }
  return out;
}

// Events of one block, in the order of their frames.
void applyEvent(RateConverter& instrument, const clap_event_header_t& h) {
  // Type numbers have a meaning only within their event space, so an event from another space
  // could be mistaken for a note.
  if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) {
    return;
  }
  switch (h.type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
      const auto& e = reinterpret_cast<const clap_event_note_t&>(h);
      // CLAP uses key -1 as a wildcard, which has no MIDI equivalent here; such events are
      // skipped.
      if (e.key < 0 || e.key > 127) {
        return;
      }
      // CLAP velocities run from 0 to 1 and MIDI's from 0 to 127: 0.5 becomes 63.5 and rounds to
      // 64. NaN and infinities count as 0, and the clamp on the next step keeps the value within
      // seven bits.
      const double scaled = std::isfinite(e.velocity) ? e.velocity * 127.0 : 0.0;
      int32_t velocity =
          static_cast<int32_t>(std::lround(std::fmin(std::fmax(scaled, 0.0), 127.0)));
      uint8_t status = 0x80;
      if (h.type == CLAP_EVENT_NOTE_ON) {
        status = 0x90;
        // In MIDI a note on with velocity 0 means note off, so a very soft note is raised to 1:
        // 0.003 scales to 0.381, rounds to 0 and is sent as 1.
        velocity = velocity < 1 ? 1 : velocity;
      }
      const uint8_t bytes[3] = {status, static_cast<uint8_t>(e.key),
                                static_cast<uint8_t>(velocity)};
      instrument.midi(h.time, bytes, 3);
      break;
    }
    case CLAP_EVENT_NOTE_CHOKE: {
      // Controller 123 is MIDI's "all notes off", sent on the first channel; the event's own key
      // and channel are not read.
      const uint8_t bytes[3] = {0xB0, 123, 0};
      instrument.midi(h.time, bytes, 3);
      break;
    }
    case CLAP_EVENT_MIDI: {
      const auto& e = reinterpret_cast<const clap_event_midi_t&>(h);
      instrument.midi(h.time, e.data, 3);
      break;
    }
    case CLAP_EVENT_PARAM_VALUE: {
      const auto& e = reinterpret_cast<const clap_event_param_value_t&>(h);
      // The id doubles as the parameter's index, as paramsInfo sets it.
      instrument.parameter(h.time, static_cast<int32_t>(e.param_id), toInt(e.value));
      break;
    }
    case CLAP_EVENT_TRANSPORT:
      // A tempo or position change inside a block takes effect at its own frame, not at the
      // block's start.
      instrument.transport(h.time, transportOf(reinterpret_cast<const clap_event_transport_t&>(h)));
      break;
    default:
      break;
  }
}

// --- audio ports, note ports, latency

uint32_t audioPortsCount(const clap_plugin_t*, bool isInput) {
  return isInput ? 0 : 1;
}
bool audioPortsGet(const clap_plugin_t*, uint32_t index, bool isInput,
                   clap_audio_port_info_t* info) {
  if (isInput || index != 0) {
    return false;
  }
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", "out");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  // There is no input port, so the output has no buffer to share in place.
  info->in_place_pair = CLAP_INVALID_ID;
  return true;
}
const clap_plugin_audio_ports_t kAudioPorts = {audioPortsCount, audioPortsGet};

uint32_t notePortsCount(const clap_plugin_t*, bool isInput) {
  return isInput ? 1 : 0;
}
bool notePortsGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info) {
  if (!isInput || index != 0) {
    return false;
  }
  info->id = 0;
  // applyEvent understands both kinds, so a host may send either; MIDI is named as the preferred
  // one.
  info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
  std::snprintf(info->name, sizeof info->name, "%s", "notes");
  return true;
}
const clap_plugin_note_ports_t kNotePorts = {notePortsCount, notePortsGet};

uint32_t latencyGet(const clap_plugin_t* plugin) {
  const Plugin& p = *self(plugin);
  // The player exists only between activate and deactivate, so an inactive plugin reports 0.
  return p.player ? p.player->latency() : 0;
}
const clap_plugin_latency_t kLatency = {latencyGet};

// --- parameters

uint32_t paramsCount(const clap_plugin_t*) {
  return static_cast<uint32_t>(Instrument::parameterCount());
}
// Ids are the indexes themselves, which is why the other parameter calls can check an id against
// the count. Reordering the instrument's parameters would therefore change which one a host's
// automation reaches.
bool paramsInfo(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
  if (index >= paramsCount(nullptr)) {
    return false;
  }
  const kv2wav::plugin::ParameterInfo p = Instrument::parameterInfo(static_cast<int32_t>(index));
  std::memset(info, 0, sizeof *info);
  info->id = index;
  // Stepped, because the instrument holds whole numbers.
  info->flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;
  std::snprintf(info->name, sizeof info->name, "%s", p.name.c_str());
  // Everything before the last dot becomes the module path, by which hosts group parameters:
  // "a.b.c" goes into module "a.b". The name itself stays whole, and one without a dot gets an
  // empty module.
  const auto dot = p.name.rfind('.');
  std::snprintf(info->module, sizeof info->module, "%s",
                dot == std::string::npos ? "" : p.name.substr(0, dot).c_str());
  info->min_value = p.minimum;
  info->max_value = p.maximum;
  info->default_value = p.defaultValue;
  return true;
}
bool paramsValue(const clap_plugin_t* plugin, clap_id id, double* value) {
  if (id >= paramsCount(plugin)) {
    return false;
  }
  *value = self(plugin)->instrument->value(static_cast<int32_t>(id));
  return true;
}
bool paramsValueToText(const clap_plugin_t* plugin, clap_id id, double value, char* text,
                       uint32_t size) {
  // With size 0 there would be no room even for the terminator.
  if (id >= paramsCount(plugin) || size == 0) {
    return false;
  }
  const int32_t v = toInt(value);
  const kv2wav::plugin::ParameterInfo p = Instrument::parameterInfo(static_cast<int32_t>(id));
  if (static_cast<int32_t>(id) == Instrument::modeParameter()) {
    std::snprintf(text, size, "%s", Instrument::modeName(v));
  } else {
    // A value of 12 with the unit "ms" reads "12 ms", and without a unit just "12".
    std::snprintf(text, size, "%d%s%s", v, p.unit.empty() ? "" : " ", p.unit.c_str());
  }
  return true;
}
bool paramsTextToValue(const clap_plugin_t* plugin, clap_id id, const char* text, double* value) {
  if (id >= paramsCount(plugin) || text == nullptr) {
    return false;
  }
  if (static_cast<int32_t>(id) == Instrument::modeParameter()) {
    // Modes are matched by their exact names; any other text goes on to be read as a number, so
    // "1" works too.
    for (int32_t v = 0; v <= 2; ++v) {
      if (std::strcmp(text, Instrument::modeName(v)) == 0) {
        *value = v;
        return true;
      }
    }
  }
  char* end = nullptr;
  // Parsing stops at the first character that is not a digit, so the "12 ms" written by
  // paramsValueToText reads back as 12.
  const long parsed = std::strtol(text, &end, 10);
  // No digits were found, so the text is refused instead of being taken as 0.
  if (end == text) {
    return false;
  }
  *value = static_cast<double>(parsed);
  return true;
}
void paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                 const clap_output_events_t* out) {
  Instrument& instrument = *self(plugin)->instrument;
  if (out != nullptr) {
    // Taken before the host's events, so where both set the same parameter, the host's value is
    // applied last and stays.
    takeEditorEvents(*self(plugin), nullptr, out);
  }
  for (uint32_t i = 0, n = in->size(in); i < n; ++i) {
    const clap_event_header_t* h = in->get(in, i);
    // Only parameter values are handled in a flush; notes and transport need a block.
    if (h->space_id == CLAP_CORE_EVENT_SPACE_ID && h->type == CLAP_EVENT_PARAM_VALUE) {
      const auto* e = reinterpret_cast<const clap_event_param_value_t*>(h);
      instrument.setValue(static_cast<int32_t>(e->param_id), toInt(e->value));
    }
  }
}
const clap_plugin_params_t kParams = {paramsCount,       paramsInfo,        paramsValue,
                                      paramsValueToText, paramsTextToValue, paramsFlush};

// --- state

bool stateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
  std::vector<uint8_t> blob;
  // An exception must not cross the C interface into the host, so it becomes a plain failure.
  try {
    blob = self(plugin)->instrument->saveState();
  } catch (const std::exception&) {
    return false;
  }
  size_t done = 0;
  // The host may accept only part of the data in a call: if it takes 4096 bytes at a time, 10000
  // bytes need three writes, the last of 1808.
  while (done < blob.size()) {
    const int64_t n = stream->write(stream, blob.data() + done, blob.size() - done);
    // 0 counts as failure as well, since a stream that accepts nothing would keep this loop going
    // forever.
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Collects the whole stream before touching the instrument, so a stream that breaks off halfway
// leaves the current preset in place.
bool stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  Plugin& p = *self(plugin);
  std::vector<uint8_t> blob;
  std::string reason;
  try {
    uint8_t chunk[4096];
    for (;;) {
      const int64_t n = stream->read(stream, chunk, sizeof chunk);
      // A count above the chunk's size would make the insert below read past the array.
      if (n < 0 || n > static_cast<int64_t>(sizeof chunk)) {
        std::fprintf(stderr, "kv2wav: the host's state stream failed\n");
        return false;
      }
      // 0 marks the end of the stream; a short read does not.
      if (n == 0) {
        break;
      }
      // Checked before the insert, so the buffer never holds more than kLargestState, 16777216
      // bytes.
      if (blob.size() + static_cast<size_t>(n) > kLargestState) {
        std::fprintf(stderr, "kv2wav: the state is far larger than any preset\n");
        return false;
      }
      blob.insert(blob.end(), chunk, chunk + n);
    }
    if (!p.instrument->loadState(blob.data(), blob.size(), &reason)) {
      std::fprintf(stderr, "kv2wav: state not loaded, the preset is kept: %s\n", reason.c_str());
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  // Reached only after a successful load, when the host's copies of the values are out of date.
  hostRescan(p);
  return true;
}
const clap_plugin_state_t kState = {stateSave, stateLoad};

// --- the plugin

bool pluginInit(const clap_plugin_t* plugin) {
  try {
    self(plugin)->instrument = std::make_unique<Instrument>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return false;
  }
  return true;
}
// Declared early because pluginDestroy uses it.
void guiDestroy(const clap_plugin_t* plugin);

void pluginDestroy(const clap_plugin_t* plugin) {
  // The host may destroy the plugin with its window still open; the timer and the window have to
  // go while the Plugin they refer to still exists.
  guiDestroy(plugin);
  delete self(plugin);
}
bool pluginActivate(const clap_plugin_t* plugin, double rate, uint32_t, uint32_t maxFrames) {
  Plugin& p = *self(plugin);
  try {
    // Built anew at each activation, because the host's rate and largest block may differ from
    // last time. On failure the exception's text is printed and the host is told no.
    p.player = std::make_unique<RateConverter>(*p.instrument, rate, maxFrames);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return false;
  }
  return true;
}
void pluginDeactivate(const clap_plugin_t* plugin) {
  // The instrument, and with it the preset, survives; only the converter is dropped.
  self(plugin)->player.reset();
}
bool pluginStartProcessing(const clap_plugin_t*) {
  return true;
}
void pluginStopProcessing(const clap_plugin_t*) {}
void pluginReset(const clap_plugin_t* plugin) {
  // Relies on the plugin being active, as CLAP requires for this call; without a player there is
  // nothing to dereference.
  self(plugin)->player->reset();
}

// Each block runs in a fixed order: begin takes the output buffers, then transport, editor events
// and host events are handed over, and end closes the block. The ring can copy the output only
// after that. Requires an active plugin.
clap_process_status pluginProcess(const clap_plugin_t* plugin, const clap_process_t* process) {
  RateConverter& instrument = *self(plugin)->player;
  if (process->audio_outputs_count < 1 || process->audio_outputs[0].channel_count < 2 ||
      process->audio_outputs[0].data32 == nullptr) {
    return CLAP_PROCESS_ERROR;
  }
  float* const* out = process->audio_outputs[0].data32;
  instrument.begin(out[0], out[1], process->frames_count);
  // Applied at frame 0 ahead of everything else, so notes and values in this block already meet
  // the new tempo and position.
  if (process->transport != nullptr) {
    instrument.transport(0, transportOf(*process->transport));
  }
  // Editor events all carry frame 0, so they go in before the host's events to keep frames in
  // ascending order.
  if (process->out_events != nullptr) {
    takeEditorEvents(*self(plugin), &instrument, process->out_events);
  }
  const clap_input_events_t* in = process->in_events;
  for (uint32_t i = 0, n = in->size(in); i < n; ++i) {
    applyEvent(instrument, *in->get(in, i));
  }
  instrument.end();
  // Keeps the finished stereo output for the window, which reaches the ring through its
  // EditorLink.
  self(plugin)->output.write(out[0], out[1], process->frames_count);
  // Only two channels are rendered; any more are cleared so that they do not play old buffer
  // contents.
  for (uint32_t c = 2; c < process->audio_outputs[0].channel_count; ++c) {
    std::memset(out[c], 0, sizeof(float) * process->frames_count);
  }
  // Asks to be called again even without notes or input, since the preset's own pattern can sound
  // by itself.
  return CLAP_PROCESS_CONTINUE;
}

// --- the editor window, embedded (X11; Win32 on Windows)

constexpr uint32_t kIdleMs = 16;
#ifdef _WIN32
constexpr const char* kWindowApi = CLAP_WINDOW_API_WIN32;
uintptr_t windowOf(const clap_window_t& w) {
  return reinterpret_cast<uintptr_t>(w.win32);
}
#else
constexpr const char* kWindowApi = CLAP_WINDOW_API_X11;
uintptr_t windowOf(const clap_window_t& w) {
  return static_cast<uintptr_t>(w.x11);
}
#endif

bool guiIsApiSupported(const clap_plugin_t*, const char* api, bool floating) {
  return !floating && api != nullptr && std::strcmp(api, kWindowApi) == 0;
}
bool guiGetPreferredApi(const clap_plugin_t*, const char** api, bool* floating) {
  *api = kWindowApi;
  *floating = false;
  return true;
}
bool guiCreate(const clap_plugin_t* plugin, const char* api, bool floating) {
  Plugin& p = *self(plugin);
  // The window calls back on timers of the host's.
  if (!guiIsApiSupported(plugin, api, floating) ||
      hostExtension<clap_host_timer_support_t>(p, CLAP_EXT_TIMER_SUPPORT) == nullptr) {
    return false;
  }
  // Nothing opens yet, as the window needs the parent that guiSetParent brings.
  p.guiCreated = true;
  return true;
}
// The extension is used without a null check because a valid id can only have come from it. A
// second call does nothing.
void guiHideTimer(Plugin& p) {
  if (p.timer != CLAP_INVALID_ID) {
    hostExtension<clap_host_timer_support_t>(p, CLAP_EXT_TIMER_SUPPORT)
        ->unregister_timer(p.host, p.timer);
    p.timer = CLAP_INVALID_ID;
  }
}
// The timer stops first, so no tick can arrive for a window that is gone. Harmless when no window
// was opened, which pluginDestroy relies on.
void guiDestroy(const clap_plugin_t* plugin) {
  Plugin& p = *self(plugin);
  guiHideTimer(p);
  p.editor.reset();
  p.guiCreated = false;
}
bool guiSetScale(const clap_plugin_t* plugin, double scale) {
  Plugin& p = *self(plugin);
  // Zero, negative values and NaN all fail the comparison and become 1.
  p.scale = scale > 0 ? scale : 1;
  if (p.editor) {
    p.editor->setScale(p.scale);
  }
  return true;
}
bool guiGetSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
  const Plugin& p = *self(plugin);
  // Before the window opens the size is estimated from the default and the scale, with fractions
  // cut off: 801 at 1.25 gives 1001.
  if (p.editor) {
    *width = p.editor->width();
    *height = p.editor->height();
  } else {
    *width = static_cast<uint32_t>(kv2wav::plugin::ClapEditor::defaultWidth() * p.scale);
    *height = static_cast<uint32_t>(kv2wav::plugin::ClapEditor::defaultHeight() * p.scale);
  }
  return true;
}
bool guiCanResize(const clap_plugin_t*) {
  return true;
}
bool guiGetResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = true;
  hints->aspect_ratio_width = kv2wav::plugin::ClapEditor::defaultWidth();
  hints->aspect_ratio_height = kv2wav::plugin::ClapEditor::defaultHeight();
  return true;
}
// The aspect of the default size, no smaller than the window's smallest.
bool guiAdjustSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
  const Plugin& p = *self(plugin);
  // The least width until an open window can give its own.
  uint32_t least = 800;
  if (p.editor) {
    uint32_t h = 0;
    // The minimum height is not used, because the height below follows from the width.
    p.editor->minimum(&least, &h);
  }
  const double ratio = static_cast<double>(kv2wav::plugin::ClapEditor::defaultWidth()) /
                       kv2wav::plugin::ClapEditor::defaultHeight();
  uint32_t w = std::max(*width, least);
  // The width is cut only when its height would not fit. With a ratio of 2 and a least width of
  // 800, 1000 x 450 becomes 900 x 450, while 1000 x 300 becomes 800 x 400: the minimum wins over
  // the requested height. A height of 0 sets no limit.
  if (static_cast<double>(w) / ratio > *height && *height > 0) {
    w = std::max(least, static_cast<uint32_t>(std::lround(*height * ratio)));
  }
  *width = w;
  *height = static_cast<uint32_t>(std::lround(w / ratio));
  return true;
}
bool guiSetSize(const clap_plugin_t* plugin, uint32_t width, uint32_t height) {
  Plugin& p = *self(plugin);
  if (p.editor) {
    p.editor->setSize(width, height);
  }
  return true;
}
bool guiSetParent(const clap_plugin_t* plugin, const clap_window_t* window) {
  Plugin& p = *self(plugin);
  // Needs guiCreate first, and refuses a second parent while a window is open.
  if (!p.guiCreated || window == nullptr || p.editor) {
    return false;
  }
  // Must be filled before the editor is built, as the window may read it while opening.
  p.link = {p.instrument.get(), &p.output};
  try {
    // If this throws, editor stays empty, so the host can call again with a parent.
    p.editor = std::make_unique<kv2wav::plugin::ClapEditor>(p.calls, windowOf(*window), 44100.0,
                                                            &p.link, bundlePath(), p.scale);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: the editor did not open: %s\n", e.what());
    return false;
  }
  return true;
}
bool guiSetTransient(const clap_plugin_t*, const clap_window_t*) {
  // Only embedded windows are supported, so there is no floating window to attach to another.
  return false;
}
void guiSuggestTitle(const clap_plugin_t*, const char*) {}
bool guiShow(const clap_plugin_t* plugin) {
  Plugin& p = *self(plugin);
  if (!p.editor) {
    return false;
  }
  // Showing twice must not register a second timer, as only one id is remembered for
  // unregistering.
  if (p.timer == CLAP_INVALID_ID) {
    hostExtension<clap_host_timer_support_t>(p, CLAP_EXT_TIMER_SUPPORT)
        ->register_timer(p.host, kIdleMs, &p.timer);
  }
  return true;
}
bool guiHide(const clap_plugin_t* plugin) {
  guiHideTimer(*self(plugin));
  return true;
}
const clap_plugin_gui_t kGui = {
    guiIsApiSupported, guiGetPreferredApi, guiCreate,         guiDestroy,    guiSetScale,
    guiGetSize,        guiCanResize,       guiGetResizeHints, guiAdjustSize, guiSetSize,
    guiSetParent,      guiSetTransient,    guiSuggestTitle,   guiShow,       guiHide};

void timerFired(const clap_plugin_t* plugin, clap_id timer) {
  Plugin& p = *self(plugin);
  // Ticks with another id, or without a window, are ignored.
  if (p.editor && timer == p.timer) {
    p.editor->idle();
  }
}
const clap_plugin_timer_support_t kTimer = {timerFired};

// Ids are compared as text because the host's string has its own address. Null tells the host that
// the extension is not supported.
const void* pluginExtension(const clap_plugin_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &kNotePorts;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGui;
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimer;
  return nullptr;
}

void pluginOnMainThread(const clap_plugin_t* plugin) {
  self(plugin)->instrument->collect();
}

// --- the factory and the entry

uint32_t factoryCount(const clap_plugin_factory_t*) {
  return 1;
}
const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t*, uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
const clap_plugin_t* factoryCreate(const clap_plugin_factory_t*, const clap_host_t* host,
                                   const char* id) {
  if (host == nullptr || id == nullptr || std::strcmp(id, kDescriptor.id) != 0) {
    return nullptr;
  }
  // Returns null when memory runs out, instead of throwing into the host. The instrument is
  // created later, in pluginInit.
  auto* p = new (std::nothrow) Plugin{};
  if (p == nullptr) {
    return nullptr;
  }
  p->host = host;
  // The second entry is plugin_data, which self reads back; the functions follow in the order of
  // clap_plugin_t.
  p->clap = {&kDescriptor,
             p,
             pluginInit,
             pluginDestroy,
             pluginActivate,
             pluginDeactivate,
             pluginStartProcessing,
             pluginStopProcessing,
             pluginReset,
             pluginProcess,
             pluginExtension,
             pluginOnMainThread};
  // The host holds this pointer until it calls pluginDestroy, which deletes the Plugin around it.
  return &p->clap;
}
const clap_plugin_factory_t kFactory = {factoryCount, factoryDescriptor, factoryCreate};

bool entryInit(const char* path) {
  const std::string file = path != nullptr ? path : "";
  // Accepts both kinds of separator: "/x/kv2wav.clap" gives "/x/kv2wav". A bare file name or a
  // null path gives "./kv2wav".
  const size_t slash = file.find_last_of("/\\");
  bundlePath() =
      (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) + "/kv2wav";
  return true;
}
void entryDeinit() {}
const void* entryFactory(const char* id) {
  return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

// The pointer is the link that guiSetParent passed to the editor; any other type would be misread
// here. The copy still points to the same instrument and ring.
kv2wav::plugin::EditorLink kv2wav::plugin::editorLink(void* instance) {
  return *static_cast<kv2wav::plugin::EditorLink*>(instance);
}

// Hosts look this symbol up by name in the loaded library, so it needs C linkage, export and
// exactly this name.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit,
                                                               entryDeinit, entryFactory};
