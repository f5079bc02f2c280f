// The instrument in DPF's LV2 and VST3 wrappers. Their parameter ports and
// the host's time position hold one value a block, so both apply at the
// block's start; MIDI notes keep their frames. The state is two entries:
// "preset", the state blob in base64, and "file", a preset file for the
// host to load (LV2 patch:writable of an atom:Path), kept only as a path.
#include "dpf_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

#include "extra/Base64.hpp"

START_NAMESPACE_DISTRHO

namespace {

using kv2wav::plugin::Instrument;
using kv2wav::plugin::RateConverter;

enum StateIndex : uint32_t { kFileState, kPresetState, kStateCount };

}  // namespace

Kv2wavPlugin::Kv2wavPlugin()
    : Plugin(static_cast<uint32_t>(Instrument::parameterCount()), 0, kStateCount),
      instrument_(std::make_unique<Instrument>()) {}

const char* Kv2wavPlugin::getDescription() const {
  return "Plays kv2wav presets: MIDI notes or the preset's own pattern, exact against kv2wav "
         "render";
}

void Kv2wavPlugin::initAudioPort(bool input, uint32_t index, AudioPort& port) {
  port.groupId = kPortGroupStereo;
  Plugin::initAudioPort(input, index, port);
}

void Kv2wavPlugin::initParameter(uint32_t index, Parameter& parameter) {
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

void Kv2wavPlugin::initState(uint32_t index, State& state) {
  if (index == kFileState) {
    state.hints = kStateIsFilenamePath;
    state.key = "file";
    state.label = "Preset file";
  } else {
    // The editor reads the preset from the instance; it need not be sent a copy.
    state.hints = kStateIsBase64Blob | kStateIsOnlyForDSP;
    state.key = "preset";
    state.label = "Preset and settings";
  }
}

float Kv2wavPlugin::getParameterValue(uint32_t index) const {
  return static_cast<float>(instrument_->value(static_cast<int32_t>(index)));
}

// DPF calls this at the start of a block, or on the host's thread between blocks.
void Kv2wavPlugin::setParameterValue(uint32_t index, float value) {
  instrument_->setValue(static_cast<int32_t>(index), static_cast<int32_t>(std::lround(value)));
}

String Kv2wavPlugin::getState(const char* key) const {
  if (std::string(key) == "preset") {
    const std::vector<uint8_t> blob = instrument_->saveState();
    return String::asBase64(blob.data(), blob.size());
  }
  return String(file_.c_str());
}

void Kv2wavPlugin::setState(const char* key, const char* value) {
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

void Kv2wavPlugin::activate() {
  try {
    player_ = std::make_unique<RateConverter>(*instrument_, getSampleRate(), getBufferSize());
    setLatency(player_->latency());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
  }
}
void Kv2wavPlugin::deactivate() {
  player_.reset();
}

void Kv2wavPlugin::run(const float**, float** outputs, uint32_t frames, const MidiEvent* midi,
                       uint32_t midiCount) {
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
    transport.beatInBar = (time.bbt.beat - 1) +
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
  output_.write(outputs[0], outputs[1], frames);
}

Plugin* createPlugin() {
  return new Kv2wavPlugin();
}

END_NAMESPACE_DISTRHO

kv2wav::plugin::EditorLink kv2wav::plugin::editorLink(void* instance) {
  return static_cast<DISTRHO_NAMESPACE::Kv2wavPlugin*>(
             static_cast<DISTRHO_NAMESPACE::Plugin*>(instance))
      ->link();
}
