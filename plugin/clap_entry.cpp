// The CLAP entry points, written on the CLAP headers: parameter, note and
// transport events apply at their frames, and the state survives a host
// stream that returns it a few bytes a read.
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "instrument.h"
#include "rate_converter.h"

namespace {

using kv2wav::plugin::Instrument;
using kv2wav::plugin::RateConverter;

// A project file from anywhere may hold a state: one far beyond any preset is refused.
constexpr size_t kLargestState = size_t{1} << 24;

const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER,
                           CLAP_PLUGIN_FEATURE_STEREO, nullptr};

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

struct Plugin {
  clap_plugin_t clap;
  const clap_host_t* host;
  std::unique_ptr<Instrument> instrument;
  std::unique_ptr<RateConverter> player;  // while active
};

Plugin* self(const clap_plugin_t* plugin) {
  return static_cast<Plugin*>(plugin->plugin_data);
}

void hostRescan(const Plugin& p) {
  const auto* params =
      static_cast<const clap_host_params_t*>(p.host->get_extension(p.host, CLAP_EXT_PARAMS));
  if (params != nullptr && params->rescan != nullptr) {
    params->rescan(p.host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
  }
  p.host->request_callback(p.host);
}

int32_t toInt(double value) {
  return std::isfinite(value) && std::fabs(value) < 2e9 ? static_cast<int32_t>(std::lround(value))
                                                        : 0;
}

kv2wav::plugin::Transport transportOf(const clap_event_transport_t& t) {
  kv2wav::plugin::Transport out;
  out.playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
  if ((t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0) {
    out.tempo = t.tempo;
  }
  if ((t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0) {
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
  if (h.space_id != CLAP_CORE_EVENT_SPACE_ID) {
    return;
  }
  switch (h.type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF: {
      const auto& e = reinterpret_cast<const clap_event_note_t&>(h);
      if (e.key < 0 || e.key > 127) {
        return;
      }
      const double scaled = std::isfinite(e.velocity) ? e.velocity * 127.0 : 0.0;
      int32_t velocity =
          static_cast<int32_t>(std::lround(std::fmin(std::fmax(scaled, 0.0), 127.0)));
      uint8_t status = 0x80;
      if (h.type == CLAP_EVENT_NOTE_ON) {
        status = 0x90;
        velocity = velocity < 1 ? 1 : velocity;
      }
      const uint8_t bytes[3] = {status, static_cast<uint8_t>(e.key),
                                static_cast<uint8_t>(velocity)};
      instrument.midi(h.time, bytes, 3);
      break;
    }
    case CLAP_EVENT_NOTE_CHOKE: {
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
      instrument.parameter(h.time, static_cast<int32_t>(e.param_id), toInt(e.value));
      break;
    }
    case CLAP_EVENT_TRANSPORT:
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
  info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
  info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
  std::snprintf(info->name, sizeof info->name, "%s", "notes");
  return true;
}
const clap_plugin_note_ports_t kNotePorts = {notePortsCount, notePortsGet};

uint32_t latencyGet(const clap_plugin_t* plugin) {
  const Plugin& p = *self(plugin);
  return p.player ? p.player->latency() : 0;
}
const clap_plugin_latency_t kLatency = {latencyGet};

// --- parameters

uint32_t paramsCount(const clap_plugin_t*) {
  return static_cast<uint32_t>(Instrument::parameterCount());
}
bool paramsInfo(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
  if (index >= paramsCount(nullptr)) {
    return false;
  }
  const kv2wav::plugin::ParameterInfo p = Instrument::parameterInfo(static_cast<int32_t>(index));
  std::memset(info, 0, sizeof *info);
  info->id = index;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;
  std::snprintf(info->name, sizeof info->name, "%s", p.name.c_str());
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
  if (id >= paramsCount(plugin) || size == 0) {
    return false;
  }
  const int32_t v = toInt(value);
  const kv2wav::plugin::ParameterInfo p = Instrument::parameterInfo(static_cast<int32_t>(id));
  if (static_cast<int32_t>(id) == Instrument::modeParameter()) {
    std::snprintf(text, size, "%s", Instrument::modeName(v));
  } else {
    std::snprintf(text, size, "%d%s%s", v, p.unit.empty() ? "" : " ", p.unit.c_str());
  }
  return true;
}
bool paramsTextToValue(const clap_plugin_t* plugin, clap_id id, const char* text, double* value) {
  if (id >= paramsCount(plugin) || text == nullptr) {
    return false;
  }
  if (static_cast<int32_t>(id) == Instrument::modeParameter()) {
    for (int32_t v = 0; v <= 2; ++v) {
      if (std::strcmp(text, Instrument::modeName(v)) == 0) {
        *value = v;
        return true;
      }
    }
  }
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text) {
    return false;
  }
  *value = static_cast<double>(parsed);
  return true;
}
void paramsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                 const clap_output_events_t*) {
  Instrument& instrument = *self(plugin)->instrument;
  for (uint32_t i = 0, n = in->size(in); i < n; ++i) {
    const clap_event_header_t* h = in->get(in, i);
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
  try {
    blob = self(plugin)->instrument->saveState();
  } catch (const std::exception&) {
    return false;
  }
  size_t done = 0;
  while (done < blob.size()) {
    const int64_t n = stream->write(stream, blob.data() + done, blob.size() - done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool stateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream) {
  Plugin& p = *self(plugin);
  std::vector<uint8_t> blob;
  std::string reason;
  try {
    uint8_t chunk[4096];
    for (;;) {
      const int64_t n = stream->read(stream, chunk, sizeof chunk);
      if (n < 0 || n > static_cast<int64_t>(sizeof chunk)) {
        std::fprintf(stderr, "kv2wav: the host's state stream failed\n");
        return false;
      }
      if (n == 0) {
        break;
      }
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
void pluginDestroy(const clap_plugin_t* plugin) {
  delete self(plugin);
}
bool pluginActivate(const clap_plugin_t* plugin, double rate, uint32_t, uint32_t maxFrames) {
  Plugin& p = *self(plugin);
  try {
    p.player = std::make_unique<RateConverter>(*p.instrument, rate, maxFrames);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return false;
  }
  return true;
}
void pluginDeactivate(const clap_plugin_t* plugin) {
  self(plugin)->player.reset();
}
bool pluginStartProcessing(const clap_plugin_t*) {
  return true;
}
void pluginStopProcessing(const clap_plugin_t*) {}
void pluginReset(const clap_plugin_t* plugin) {
  self(plugin)->player->reset();
}

clap_process_status pluginProcess(const clap_plugin_t* plugin, const clap_process_t* process) {
  RateConverter& instrument = *self(plugin)->player;
  if (process->audio_outputs_count < 1 || process->audio_outputs[0].channel_count < 2 ||
      process->audio_outputs[0].data32 == nullptr) {
    return CLAP_PROCESS_ERROR;
  }
  float* const* out = process->audio_outputs[0].data32;
  instrument.begin(out[0], out[1], process->frames_count);
  if (process->transport != nullptr) {
    instrument.transport(0, transportOf(*process->transport));
  }
  const clap_input_events_t* in = process->in_events;
  for (uint32_t i = 0, n = in->size(in); i < n; ++i) {
    applyEvent(instrument, *in->get(in, i));
  }
  instrument.end();
  for (uint32_t c = 2; c < process->audio_outputs[0].channel_count; ++c) {
    std::memset(out[c], 0, sizeof(float) * process->frames_count);
  }
  return CLAP_PROCESS_CONTINUE;
}

const void* pluginExtension(const clap_plugin_t*, const char* id) {
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &kNotePorts;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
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
  auto* p = new (std::nothrow) Plugin{};
  if (p == nullptr) {
    return nullptr;
  }
  p->host = host;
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
  return &p->clap;
}
const clap_plugin_factory_t kFactory = {factoryCount, factoryDescriptor, factoryCreate};

bool entryInit(const char*) {
  return true;
}
void entryDeinit() {}
const void* entryFactory(const char* id) {
  return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit,
                                                               entryDeinit, entryFactory};
