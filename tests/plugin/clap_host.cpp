// A CLAP host on the CLAP headers: one plugin instance, activated at 44,100
// Hz, its events and transport given at their frames, its state read back
// through a stream that returns at most 17 bytes a read, as strict
// validators do.
#include <clap/entry.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "plugin_host.h"

namespace kvtest::plugin {

namespace {

// Makes the plugin's loader go on reading until it gets 0: a 40-byte state arrives as 17, 17 and 6
// bytes, then 0.
constexpr uint64_t kLargestRead = 17;

// The plugin's module, loaded as the platform's hosts load it.
class Module {
 public:
  explicit Module(const std::string& file) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file.c_str());
    if (handle_ == nullptr) {
      throw std::runtime_error("LoadLibrary failed: error " + std::to_string(GetLastError()));
    }
#else
    // RTLD_NOW resolves the module's functions at once, so a missing one fails here and not in the
    // middle of a test; RTLD_LOCAL keeps its symbols from libraries loaded later.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
#endif
  }
  ~Module() {
#if defined(_WIN32)
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }
  // A copy would release the same handle a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const void* symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<const void*>(GetProcAddress(handle_, name));
#else
    return dlsym(handle_, name);
#endif
  }

 private:
#if defined(_WIN32)
  HMODULE handle_;
#else
  void* handle_;
#endif
};

// Each CLAP event struct begins with its header, so header can be read whichever member was
// filled, and one vector can hold both kinds side by side.
union AnyEvent {
  clap_event_header_t header;
  clap_event_midi_t midi;
  clap_event_param_value_t param;
};

class ClapHost : public PluginHost {
 public:
  ClapHost(const std::string& file, double rate) {
    // clear() keeps this capacity, so blocks of up to 4096 events do not make the vector grow.
    events_.reserve(4096);
    library_ = std::make_unique<Module>(file);
    entry_ = static_cast<const clap_plugin_entry_t*>(library_->symbol("clap_entry"));
    // CLAP wants the entry's init to succeed before get_factory is called.
    if (entry_ == nullptr || !entry_->init(file.c_str())) {
      throw std::runtime_error("no CLAP entry");
    }
    const auto* factory =
        static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr || factory->get_plugin_count(factory) != 1) {
      throw std::runtime_error("no CLAP factory");
    }
    // Must be set before create_plugin, since the plugin may call the host from then on and of()
    // finds this object through host_data. The plugin keeps the address of host_, so the object
    // must stay where it is.
    host_.host_data = this;
    plugin_ =
        factory->create_plugin(factory, &host_, factory->get_plugin_descriptor(factory, 0)->id);
    if (plugin_ == nullptr || !plugin_->init(plugin_)) {
      throw std::runtime_error("the plugin did not start");
    }
    state_ =
        static_cast<const clap_plugin_state_t*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
    latency_ = static_cast<const clap_plugin_latency_t*>(
        plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    // The state extension is required, while latency_ may stay null. Activation promises blocks of
    // 1 to 4096 frames, so process must be called within that range.
    if (state_ == nullptr || !plugin_->activate(plugin_, rate, 1, 4096) ||
        !plugin_->start_processing(plugin_)) {
      throw std::runtime_error("the plugin did not activate");
    }
  }
  // Undoes the start in reverse order. library_ is a member and so is destroyed after this body,
  // which keeps the module's code loaded until deinit has returned.
  ~ClapHost() override {
    if (plugin_ != nullptr) {
      plugin_->stop_processing(plugin_);
      plugin_->deactivate(plugin_);
      plugin_->destroy(plugin_);
    }
    if (entry_ != nullptr) {
      entry_->deinit();
    }
  }

  std::vector<uint8_t> saveState() override {
    std::vector<uint8_t> out;
    clap_ostream_t stream{&out, [](const clap_ostream_t* s, const void* buffer, uint64_t size) {
                            auto* bytes = static_cast<const uint8_t*>(buffer);
                            static_cast<std::vector<uint8_t>*>(s->ctx)->insert(
                                static_cast<std::vector<uint8_t>*>(s->ctx)->end(), bytes,
                                bytes + size);
                            return static_cast<int64_t>(size);
                          }};
    if (!state_->save(plugin_, &stream)) {
      throw std::runtime_error("the plugin did not save its state");
    }
    return out;
  }

  bool loadState(const std::vector<uint8_t>& blob) override {
    Reader reader{&blob, 0};
    clap_istream_t stream{
        &reader, [](const clap_istream_t* s, void* buffer, uint64_t size) {
          auto* r = static_cast<Reader*>(s->ctx);
          // At the end of the blob the last term is 0, and returning 0 is how a CLAP stream
          // reports its end.
          const uint64_t n = std::min<uint64_t>({size, kLargestRead, r->bytes->size() - r->at});
          std::memcpy(buffer, r->bytes->data() + r->at, n);
          r->at += n;
          return static_cast<int64_t>(n);
        }};
    const bool loaded = state_->load(plugin_, &stream);
    // Loading may have made the plugin ask for a main-thread call; it is served before the caller
    // goes on.
    serveCallbacks();
    return loaded;
  }

  void process(float* left, float* right, uint32_t frames, const std::vector<HostEvent>& events,
               const Transport& transport) override {
    events_.clear();
    for (const HostEvent& e : events) {
      AnyEvent any{};
      if (e.kind == HostEvent::midi) {
        // The frame goes unchanged into the header's time, which CLAP counts from the start of the
        // block. Callers must therefore give frames relative to this block, in ascending order.
        any.midi.header = {sizeof(clap_event_midi_t), static_cast<uint32_t>(e.frame),
                           CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        std::memcpy(any.midi.data, e.bytes, 3);
      } else if (e.kind == HostEvent::parameter) {
        any.param.header = {sizeof(clap_event_param_value_t), static_cast<uint32_t>(e.frame),
                            CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        any.param.param_id = e.index;
        // -1 is CLAP's wildcard: the value applies to the parameter as a whole, not to one note,
        // port, channel or key.
        any.param.note_id = -1;
        any.param.port_index = -1;
        any.param.channel = -1;
        any.param.key = -1;
        any.param.value = e.value;
      } else {
        // Other kinds of event have no counterpart here and are left out.
        continue;
      }
      events_.push_back(any);
    }
    clap_input_events_t in{
        &events_,
        [](const clap_input_events_t* list) {
          return static_cast<uint32_t>(static_cast<std::vector<AnyEvent>*>(list->ctx)->size());
        },
        [](const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t* {
          return &(*static_cast<std::vector<AnyEvent>*>(list->ctx))[index].header;
        }};
    // Refuses each event the plugin tries to send.
    clap_output_events_t out{
        nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return false; }};
    clap_event_transport_t time{};
    time.header = {sizeof time, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    time.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                 CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                 (transport.playing ? uint32_t{CLAP_TRANSPORT_IS_PLAYING} : 0u);
    time.tempo = transport.tempo;
    // Positions are fixed-point beats in bars of four. At beat 5.5, floor(5.5 / 4) * 4 puts the
    // bar's start at beat 4, and the bar number, counted from 0, is 1.
    const double beats = transport.beat();
    time.song_pos_beats = std::llround(beats * CLAP_BEATTIME_FACTOR);
    time.bar_start = std::llround(std::floor(beats / 4) * 4 * CLAP_BEATTIME_FACTOR);
    time.bar_number = static_cast<int32_t>(beats / 4);
    time.tsig_num = 4;
    time.tsig_denom = 4;
    float* channels[2] = {left, right};
    clap_audio_buffer_t output{};
    output.data32 = channels;
    output.channel_count = 2;
    clap_process_t process{};
    process.steady_time = transport.frame;
    process.frames_count = frames;
    process.transport = &time;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = &in;
    process.out_events = &out;
    // Raised around the plugin's call alone, so that the host's own allocations are not counted,
    // and lowered before the status test, so that a throw does not leave it set.
    insideProcess = true;
    const clap_process_status status = plugin_->process(plugin_, &process);
    insideProcess = false;
    // Stricter than CLAP itself: sleep and tail statuses are refused along with errors.
    if (status != CLAP_PROCESS_CONTINUE) {
      throw std::runtime_error("process failed");
    }
    serveCallbacks();
  }

  bool loadsFiles() const override { return false; }
  uint32_t latency() const override { return latency_ != nullptr ? latency_->get(plugin_) : 0; }

 private:
  struct Reader {
    const std::vector<uint8_t>* bytes;
    uint64_t at;
  };

  void serveCallbacks() {
    if (callbackWanted_) {
      // Cleared before the call, so that a request made inside on_main_thread is kept for the next
      // round.
      callbackWanted_ = false;
      plugin_->on_main_thread(plugin_);
    }
  }

  static ClapHost& of(const clap_host_t* host) { return *static_cast<ClapHost*>(host->host_data); }

  // The initialisers follow the order of clap_host_t's fields. host_data starts null and is filled
  // by the constructor; requests to restart or to process are ignored, and a callback request only
  // sets the flag that serveCallbacks reads.
  clap_host_t host_{CLAP_VERSION_INIT,
                    nullptr,
                    "kv2wav test host",
                    "kv2wav",
                    "",
                    "1.0.0",
                    [](const clap_host_t*, const char* id) -> const void* {
                      // Static because the plugin may keep the pointer after this call returns.
                      // Its three functions do nothing, and any other extension gets null.
                      static const clap_host_params_t params{
                          [](const clap_host_t*, clap_param_rescan_flags) {},
                          [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
                          [](const clap_host_t*) {}};
                      return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &params : nullptr;
                    },
                    [](const clap_host_t*) {},
                    [](const clap_host_t*) {},
                    [](const clap_host_t* host) { of(host).callbackWanted_ = true; }};
  std::unique_ptr<Module> library_;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
  std::vector<AnyEvent> events_;
  bool callbackWanted_ = false;
};

}  // namespace

// A failed start leaves as the constructor's std::runtime_error, so the result is never null.
std::unique_ptr<PluginHost> openClap(const std::string& file, double rate) {
  return std::make_unique<ClapHost>(file, rate);
}

}  // namespace kvtest::plugin
