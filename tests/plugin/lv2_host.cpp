// An LV2 host on lilv: the bundle loaded from its folder, the plugin's ports
// connected to buffers of the host, MIDI and the time position forged into
// the event port at their frames, the worker run between blocks as a worker
// thread would, the state saved and restored through the plugin's state
// interface.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "plugin_host.h"

namespace kvtest::plugin {

namespace {

// Also the stem of the file property's URI, which process builds by adding "#file".
constexpr const char* kUri = "urn:kv2wav:instrument";
constexpr const char* kPresetKey = "urn:distrho:preset";
constexpr uint32_t kEventBytes = 1 << 16;
// Told to the plugin as both its largest and its nominal block length; process hands its frames on
// unchecked, so callers have to keep blocks at or below this.
constexpr int32_t kMaxBlock = 4096;

// The plugin is given pointers into this object: the feature structs, the options, the event
// buffers, the control values and the latency. The object therefore has to stay at one address
// while the instance lives, which is why it is built on the heap and not copied or moved.
class Lv2Host : public Lv2Instance {
 public:
  // The members' initialisers have run before this body, so map_ and features_ are ready for the
  // forge and the plugin. Ports are connected before activation, and a missing plugin, a failed
  // instantiation or an absent state or worker interface ends in an exception.
  Lv2Host(const std::string& bundle, double rate)
      : world_(lilv_world_new()), rate_(static_cast<float>(rate)) {
    // lilv takes a bundle's URI with a trailing slash, since files named in its manifest are
    // resolved against it.
    LilvNode* where = lilv_new_file_uri(world_, nullptr, (bundle + "/").c_str());
    lilv_world_load_bundle(world_, where);
    lilv_node_free(where);
    LilvNode* uri = lilv_new_uri(world_, kUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (plugin_ == nullptr) {
      throw std::runtime_error("no " + std::string(kUri) + " in " + bundle);
    }
    // The forge looks up the URIDs of the atom types through map_ here, so these are the first
    // entries of ids_.
    lv2_atom_forge_init(&forge_, &map_);
    options_[0] = {
        LV2_OPTIONS_INSTANCE, 0,         id(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
        id(LV2_ATOM__Int),    &maxBlock_};
    options_[1] = {
        LV2_OPTIONS_INSTANCE, 0,         id(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
        id(LV2_ATOM__Int),    &maxBlock_};
    options_[2] = {LV2_OPTIONS_INSTANCE, 0,     id(LV2_PARAMETERS__sampleRate), sizeof(float),
                   id(LV2_ATOM__Float),  &rate_};
    // The zeroed entry ends the array; the plugin reads options until it meets it.
    options_[3] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_);
    if (instance_ == nullptr) {
      throw std::runtime_error("the plugin did not instantiate");
    }
    connectPorts();
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    state_ = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (state_ == nullptr || worker_ == nullptr) {
      throw std::runtime_error("the plugin lacks the state or worker interface");
    }
    lilv_instance_activate(instance_);
  }
  // The instance goes before the world, because plugin_ and the data behind it belong to the
  // world.
  ~Lv2Host() override {
    if (instance_ != nullptr) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
    lilv_world_free(world_);
  }

  // The plugin answers save by calling store for its properties. Clearing saved_ first means that
  // a preset found afterwards comes from this call and not from an earlier save or load.
  std::vector<uint8_t> saveState() override {
    saved_.clear();
    state_->save(lilv_instance_get_handle(instance_), store, this, LV2_STATE_IS_POD, features_);
    const auto found = saved_.find(kPresetKey);
    if (found == saved_.end()) {
      throw std::runtime_error("the plugin saved no preset");
    }
    return unbase64(found->second);
  }

  // Puts the blob in saved_ as the base64 text that saveState would have found there, then lets
  // the plugin fetch it through retrieve. Only a success status from the plugin counts as true.
  bool loadState(const std::vector<uint8_t>& blob) override {
    saved_.clear();
    saved_[kPresetKey] = base64(blob);
    return state_->restore(lilv_instance_get_handle(instance_), retrieve, this, 0, features_) ==
           LV2_STATE_SUCCESS;
  }

  // Writes the block's input sequence, runs the plugin, then does the work it scheduled. The forge
  // keeps events in the order given, so they have to come sorted by frame; the time position and
  // queued atoms go first because they sit at frame 0.
  void process(float* left, float* right, uint32_t frames, const std::vector<HostEvent>& events,
               const Transport& transport) override {
    // The audio buffers belong to the caller and may differ from block to block, so these two
    // ports are connected anew each time.
    lilv_instance_connect_port(instance_, left_, left);
    lilv_instance_connect_port(instance_, right_, right);
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(eventsIn_.data()), kEventBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
    forgeTime(transport);
    for (const std::vector<uint8_t>& atom : atoms_) {
      lv2_atom_forge_frame_time(&forge_, 0);
      // A queued atom already carries its own header, so it is copied whole after its time stamp;
      // the forge pads it to 8 bytes.
      lv2_atom_forge_write(&forge_, atom.data(), static_cast<uint32_t>(atom.size()));
    }
    atoms_.clear();
    for (const HostEvent& e : events) {
      if (e.kind == HostEvent::midi) {
        lv2_atom_forge_frame_time(&forge_, e.frame);
        // The header announces 3 bytes and the next call writes them with padding: 8 for the time,
        // 8 for the header, 3 of MIDI and 5 of padding make 24 bytes per event.
        lv2_atom_forge_atom(&forge_, 3, id(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&forge_, e.bytes, 3);
      } else if (e.kind == HostEvent::parameter) {
        // A control port has one value per block, so the event's frame plays no part and the last
        // of several events for one parameter wins. The index counts parameters, not ports.
        controls_[e.index] = static_cast<float>(e.value);
      } else {
        // Any other kind is sent as a file to load: a patch:Set message whose property is the
        // file's URI and whose value is the path.
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge_, e.frame);
        lv2_atom_forge_object(&forge_, &object, 0, id(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge_, id(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge_, id((std::string(kUri) + "#file").c_str()));
        lv2_atom_forge_key(&forge_, id(LV2_PATCH__value));
        lv2_atom_forge_path(&forge_, e.path.c_str(), static_cast<uint32_t>(e.path.size()));
        lv2_atom_forge_pop(&forge_, &object);
      }
    }
    lv2_atom_forge_pop(&forge_, &sequence);
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(eventsOut_.data());
    // An output atom port is handed over as a chunk whose size is the room for its body, here
    // 65536 - 8 = 65528 bytes. The plugin overwrites this header with its sequence, so it is set
    // again before each run.
    out->atom.size = kEventBytes - sizeof(LV2_Atom);
    out->atom.type = id(LV2_ATOM__Chunk);
    insideProcess = true;
    lilv_instance_run(instance_, frames);
    insideProcess = false;
    // Runs after the flag is cleared, so the jobs do not count as part of the audio callback.
    runWork();
  }

  void* handle() override { return lilv_instance_get_handle(instance_); }
  void* uridMap() override { return &map_; }
  DataAccess dataAccess() override {
    return lilv_instance_get_descriptor(instance_)->extension_data;
  }
  // Takes the plugin's port number, unlike a parameter event. Numbers that are not input control
  // ports have no slot and are ignored.
  void writeControl(uint32_t port, float value) override {
    const auto found = slots_.find(port);
    if (found != slots_.end()) {
      controls_[found->second] = value;
    }
  }
  // The bytes are copied, so the caller's atom may go at once. The size has to include the atom's
  // header, as process writes the bytes out unchanged.
  void sendAtom(const void* atom, uint32_t size) override {
    auto* bytes = static_cast<const uint8_t*>(atom);
    atoms_.emplace_back(bytes, bytes + size);
  }

  bool loadsFiles() const override { return true; }
  uint32_t latency() const override { return static_cast<uint32_t>(latency_); }

 private:
  // Numbers URIs from 1 in the order they are first asked for, as 0 means no URID in LV2. Entries
  // are not erased, so the size plus one is always unused.
  LV2_URID id(const char* uri) {
    const auto found = ids_.find(uri);
    if (found != ids_.end()) {
      return found->second;
    }
    const auto next = static_cast<LV2_URID>(ids_.size() + 1);
    ids_.emplace(uri, next);
    return next;
  }

  void connectPorts() {
    LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(world_, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
    const uint32_t count = lilv_plugin_get_num_ports(plugin_);
    std::vector<float> defaults(count, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    // Sized for all ports, more than the parameters need, before addresses are taken: the plugin
    // keeps pointers into this vector, so it must not grow later.
    controls_.assign(count, 0.0f);
    // Elements of 8 bytes give the alignment atoms need; 65536 / 8 = 8192 of them.
    eventsIn_.assign(kEventBytes / 8, 0);
    eventsOut_.assign(kEventBytes / 8, 0);
    bool firstAudio = true;
    uint32_t parameter = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
      const bool in = lilv_port_is_a(plugin_, port, input);
      // Only the port numbers are noted here, the first as left and a later one as right; process
      // connects them.
      if (lilv_port_is_a(plugin_, port, audio)) {
        (firstAudio ? left_ : right_) = i;
        firstAudio = false;
      } else if (lilv_port_is_a(plugin_, port, atom)) {
        lilv_instance_connect_port(instance_, i, in ? eventsIn_.data() : eventsOut_.data());
      } else if (lilv_port_is_a(plugin_, port, control) && in) {
        // The parameters' ports, in the order of the plugin's parameters.
        controls_[parameter] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        slots_[i] = parameter;
        lilv_instance_connect_port(instance_, i, &controls_[parameter]);
        ++parameter;
      } else if (lilv_port_is_a(plugin_, port, control)) {
        lilv_instance_connect_port(instance_, i, &latency_);
      }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(atom);
    lilv_node_free(input);
  }

  // Counts in 4/4 throughout, with bars from zero: beat 9.5 gives bar 2 and bar beat 1.5.
  void forgeTime(const Transport& t) {
    const double beats = t.beat();
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &object, 0, id(LV2_TIME__Position));
    lv2_atom_forge_key(&forge_, id(LV2_TIME__frame));
    lv2_atom_forge_long(&forge_, t.frame);
    lv2_atom_forge_key(&forge_, id(LV2_TIME__speed));
    lv2_atom_forge_float(&forge_, t.playing ? 1.0f : 0.0f);
    lv2_atom_forge_key(&forge_, id(LV2_TIME__bar));
    lv2_atom_forge_long(&forge_, static_cast<int64_t>(beats / 4));
    lv2_atom_forge_key(&forge_, id(LV2_TIME__barBeat));
    lv2_atom_forge_float(&forge_, static_cast<float>(std::fmod(beats, 4.0)));
    lv2_atom_forge_key(&forge_, id(LV2_TIME__beatUnit));
    lv2_atom_forge_int(&forge_, 4);
    lv2_atom_forge_key(&forge_, id(LV2_TIME__beatsPerBar));
    lv2_atom_forge_float(&forge_, 4.0f);
    lv2_atom_forge_key(&forge_, id(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&forge_, static_cast<float>(t.tempo));
    lv2_atom_forge_pop(&forge_, &object);
  }

  void runWork() {
    std::vector<std::vector<uint8_t>> jobs;
    // Swapped out first, so a job that schedules another adds to the emptied work_, for the next
    // call, and does not disturb this loop.
    jobs.swap(work_);
    for (const std::vector<uint8_t>& job : jobs) {
      worker_->work(
          lilv_instance_get_handle(instance_),
          [](LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; },
          nullptr, static_cast<uint32_t>(job.size()), job.data());
    }
  }

  static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value,
                                size_t size, uint32_t, uint32_t) {
    auto& self = *static_cast<Lv2Host*>(handle);
    const char* text = static_cast<const char*>(value);
    // The size may or may not count a closing zero; strnlen copes with both. "abc" sent with size
    // 4 is kept as 3 characters.
    self.saved_[self.uri(key)] = std::string(text, strnlen(text, size));
    return LV2_STATE_SUCCESS;
  }

  // Gives the plugin a pointer into saved_, valid until the entry is changed or cleared. The size
  // counts the closing zero, so 3 characters are reported as 4.
  static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                              uint32_t* flags) {
    auto& self = *static_cast<Lv2Host*>(handle);
    const auto found = self.saved_.find(self.uri(key));
    if (found == self.saved_.end()) {
      return nullptr;
    }
    *size = found->second.size() + 1;
    *type = self.id(LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return found->second.c_str();
  }

  std::string uri(LV2_URID urid) const {
    for (const auto& [name, value] : ids_) {
      if (value == urid) {
        return name;
      }
    }
    return {};
  }

  LilvWorld* world_;
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  const LV2_State_Interface* state_ = nullptr;
  std::map<std::string, LV2_URID> ids_;
  std::map<std::string, std::string> saved_;
  std::vector<std::vector<uint8_t>> work_;
  LV2_URID_Map map_{this, [](LV2_URID_Map_Handle h, const char* uri) {
                      return static_cast<Lv2Host*>(h)->id(uri);
                    }};
  // Returns the key's own characters in ids_, which stay put as the map grows; the string from
  // uri() would be gone on return.
  LV2_URID_Unmap unmap_{this, [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
                          auto& self = *static_cast<Lv2Host*>(h);
                          for (const auto& [name, value] : self.ids_) {
                            if (value == urid) return name.c_str();
                          }
                          return static_cast<const char*>(nullptr);
                        }};
  LV2_Worker_Schedule schedule_{this,
                                [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                  auto* bytes = static_cast<const uint8_t*>(data);
                                  // Copied because the plugin's data need only last for the call,
                                  // while the job waits until the run is over.
                                  static_cast<Lv2Host*>(h)->work_.emplace_back(bytes, bytes + size);
                                  return LV2_WORKER_SUCCESS;
                                }};
  // A member because the options hold its address rather than its value.
  int32_t maxBlock_ = kMaxBlock;
  float rate_;
  LV2_Options_Option options_[4] = {};
  LV2_Feature mapFeature_{LV2_URID__map, &map_};
  LV2_Feature unmapFeature_{LV2_URID__unmap, &unmap_};
  LV2_Feature scheduleFeature_{LV2_WORKER__schedule, &schedule_};
  LV2_Feature optionsFeature_{LV2_OPTIONS__options, options_};
  LV2_Feature boundedFeature_{LV2_BUF_SIZE__boundedBlockLength, nullptr};
  // The null entry ends the list, which is passed at instantiation and again on save and restore.
  const LV2_Feature* features_[6] = {&mapFeature_,     &unmapFeature_,   &scheduleFeature_,
                                     &optionsFeature_, &boundedFeature_, nullptr};
  LV2_Atom_Forge forge_{};
  std::vector<uint64_t> eventsIn_, eventsOut_;
  std::vector<float> controls_;              // one per parameter port
  std::map<uint32_t, uint32_t> slots_;       // a parameter port's entry of controls_
  std::vector<std::vector<uint8_t>> atoms_;  // for the next block
  float latency_ = 0;                        // the plugin's output port
  uint32_t left_ = 0, right_ = 1;
};

}  // namespace

std::unique_ptr<PluginHost> openLv2(const std::string& bundle, double rate) {
  return std::make_unique<Lv2Host>(bundle, rate);
}

std::unique_ptr<Lv2Instance> openLv2Instance(const std::string& bundle, double rate) {
  return std::make_unique<Lv2Host>(bundle, rate);
}

}  // namespace kvtest::plugin
