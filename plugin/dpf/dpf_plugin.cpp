// The instrument in DPF's LV2 and VST3 wrappers. Their parameter ports and
// the host's time position hold one value a block, so both apply at the
// block's start; MIDI notes keep their frames. The state is two entries:
// "preset", the state blob in base64, and "file", a preset file for the
// host to load (LV2 patch:writable of an atom:Path), kept only as a path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "extra/Base64.hpp"
#include "instrument.h"
#include "rate_converter.h"

START_NAMESPACE_DISTRHO

namespace {

using kv2wav::plugin::Instrument;
using kv2wav::plugin::RateConverter;

enum StateIndex : uint32_t { kFileState, kPresetState, kStateCount };

class Kv2wavPlugin : public Plugin {
 public:
  Kv2wavPlugin()
      : Plugin(static_cast<uint32_t>(Instrument::parameterCount()), 0, kStateCount),
        instrument_(std::make_unique<Instrument>()) {}

 protected:
  const char* getLabel() const override { return "kv2wav"; }
  const char* getDescription() const override {
    return "Plays kv2wav presets: MIDI notes or the preset's own pattern, exact against kv2wav "
           "render";
  }
  const char* getMaker() const override { return "kv2wav"; }
  const char* getLicense() const override { return "ISC"; }
  uint32_t getVersion() const override { return d_version(1, 0, 0); }
  int64_t getUniqueId() const override { return d_cconst('k', 'v', '2', 'w'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t index, Parameter& parameter) override {
    const kv2wav::plugin::ParameterInfo p = Instrument::parameterInfo(static_cast<int32_t>(index));
    parameter.hints = kParameterIsAutomatable | kParameterIsInteger;
    parameter.name = p.name.c_str();
    std::string symbol = p.name;
    for (char& c : symbol) {
      c = c == '.' ? '_' : c;
    }
    parameter.symbol = symbol.c_str();
    parameter.unit = p.unit.c_str();
    parameter.ranges.min = static_cast<float>(p.minimum);
    parameter.ranges.max = static_cast<float>(p.maximum);
    parameter.ranges.def = static_cast<float>(p.defaultValue);
    if (static_cast<int32_t>(index) == Instrument::modeParameter()) {
      // DPF frees the values with delete[].
      auto* modes = new ParameterEnumerationValue[3];
      for (int32_t v = 0; v < 3; ++v) {
        modes[v].value = static_cast<float>(v);
        modes[v].label = Instrument::modeName(v);
      }
      parameter.enumValues.count = 3;
      parameter.enumValues.restrictedMode = true;
      parameter.enumValues.values = modes;
    }
  }

  void initState(uint32_t index, State& state) override {
    if (index == kFileState) {
      state.hints = kStateIsFilenamePath;
      state.key = "file";
      state.label = "Preset file";
    } else {
      state.hints = kStateIsBase64Blob;
      state.key = "preset";
      state.label = "Preset and settings";
    }
  }

  float getParameterValue(uint32_t index) const override {
    return static_cast<float>(instrument_->value(static_cast<int32_t>(index)));
  }

  // DPF calls this at the start of a block, or on the host's thread between blocks.
  void setParameterValue(uint32_t index, float value) override {
    instrument_->setValue(static_cast<int32_t>(index), static_cast<int32_t>(std::lround(value)));
  }

  String getState(const char* key) const override {
    if (std::string(key) == "preset") {
      const std::vector<uint8_t> blob = instrument_->saveState();
      return String::asBase64(blob.data(), blob.size());
    }
    return String(file_.c_str());
  }

  void setState(const char* key, const char* value) override {
    std::string reason;
    if (std::string(key) == "file") {
      if (*value == '\0') {
        return;
      }
      if (instrument_->loadFile(value, &reason)) {
        file_ = value;
      } else {
        std::fprintf(stderr, "kv2wav: %s not loaded, the preset is kept: %s\n", value,
                     reason.c_str());
      }
      return;
    }
    const std::vector<uint8_t> blob = d_getChunkFromBase64String(value);
    if (!instrument_->loadState(blob.data(), blob.size(), &reason)) {
      std::fprintf(stderr, "kv2wav: state not loaded, the preset is kept: %s\n", reason.c_str());
    }
  }

  void activate() override {
    try {
      player_ = std::make_unique<RateConverter>(*instrument_, getSampleRate(), getBufferSize());
      setLatency(player_->latency());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
    }
  }
  void deactivate() override { player_.reset(); }

  void run(const float**, float** outputs, uint32_t frames, const MidiEvent* midi,
           uint32_t midiCount) override {
    if (!player_) {
      std::fill(outputs[0], outputs[0] + frames, 0.0f);
      std::fill(outputs[1], outputs[1] + frames, 0.0f);
      return;
    }
    const TimePosition& time = getTimePosition();
    kv2wav::plugin::Transport transport;
    transport.playing = time.playing;
    if (time.bbt.valid) {
      transport.tempo = time.bbt.beatsPerMinute;
      transport.beatsPerBar = time.bbt.beatsPerBar;
      transport.beatInBar =
          (time.bbt.beat - 1) +
          (time.bbt.ticksPerBeat > 0 ? time.bbt.tick / time.bbt.ticksPerBeat : 0.0);
    }
    // A host may run blocks longer than it said at activation.
    const uint32_t most = std::max(getBufferSize(), 1u);
    uint32_t next = 0;
    for (uint32_t at = 0; at < frames; at += most) {
      const uint32_t n = std::min(most, frames - at);
      player_->begin(outputs[0] + at, outputs[1] + at, n);
      if (at == 0) {
        player_->transport(0, transport);
      }
      for (; next < midiCount && midi[next].frame < at + n; ++next) {
        const MidiEvent& e = midi[next];
        const uint8_t* data = e.size > MidiEvent::kDataSize ? e.dataExt : e.data;
        if (data != nullptr) {
          player_->midi(e.frame > at ? e.frame - at : 0, data, e.size);
        }
      }
      player_->end();
    }
  }

 private:
  std::unique_ptr<Instrument> instrument_;
  std::unique_ptr<RateConverter> player_;  // while active
  std::string file_;
};

}  // namespace

Plugin* createPlugin() {
  return new Kv2wavPlugin();
}

END_NAMESPACE_DISTRHO
