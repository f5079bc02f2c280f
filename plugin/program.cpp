/*
 * Builds a playable program from a state blob, writes changed values back into a preset, and
 * passes starts and renders to the library. fromState does everything that can throw, so start,
 * stop and render can be noexcept. The values a start gives are kept in start_, which serves as
 * the reference for what the user has changed.
 */
#include "program.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "presetio/presetio.h"

namespace kv2wav::plugin {

namespace {

// The live parameters' values that a start gives, read on a renderer of
// their own: a start on the program's renderer would change what its first
// real start plays.
std::vector<int32_t> valuesAtStart(const Preset& preset) {
  Renderer scratch;
  RenderRequest request{};
  request.key = -1;
  request.tempo = -1;
  if (kvLiveStart(scratch.get(), preset.handle(), &request) != 1) {
    throw std::runtime_error(std::string("the preset cannot play live: ") +
                             kvPlanReasonText(kvLiveReason(scratch.get())));
  }
  // Read while the scratch render is still started, since these are the values that the start has
  // set.
  std::vector<int32_t> values(static_cast<size_t>(kvParameterCount()));
  for (int32_t i = 0; i < kvParameterCount(); ++i) {
    kvLiveParameter(scratch.get(), i, &values[static_cast<size_t>(i)]);
  }
  kvLiveStop(scratch.get());
  return values;
}

}  // namespace

Program::Program(State state, Preset preset)
    : state_(std::move(state)), preset_(std::move(preset)) {}

// Decodes the image for its fields and loads the same bytes into the library for playing. Every
// refusal becomes a std::runtime_error whose text callers show as the reason.
std::unique_ptr<Program> Program::fromState(const uint8_t* bytes, size_t size) {
  State state = decodeState(bytes, size);
  kv::presetio::PresetImage image;
  try {
    image = kv::presetio::decodeImage(state.preset);
  } catch (const kv::presetio::InputError& e) {
    throw std::runtime_error(std::string("the preset ") + e.what());
  }
  if (kv::presetio::isLegacy(image.version)) {
    throw std::runtime_error("a preset of the older file version cannot play live");
  }
  Preset preset = [&] {
    try {
      return Preset::fromBytes(state.preset);
    } catch (const Error& e) {
      throw std::runtime_error(std::string("the preset ") +
                               kvLoadErrorText(static_cast<int32_t>(e.code())));
    }
  }();
  // The state is moved here, so the preset had to be loaded from its bytes before.
  std::unique_ptr<Program> program(new Program(std::move(state), std::move(preset)));
  program->start_ = valuesAtStart(program->preset_);
  program->sequence_ = image.record.sequenceOff == 0;
  program->key_ = image.record.key;
  // The file reader plays a stored tempo of 0 at 120.
  program->tempo_ = image.record.tempo > 0 ? image.record.tempo : 120;
  return program;
}

int32_t Program::storedValue(int32_t index) const {
  // The last index is the accent velocity, which the preset does not hold.
  return index + 1 == kvParameterCount() ? state_.settings.accentVelocity : startValue(index);
}

std::vector<uint8_t> Program::stateWith(const std::vector<int32_t>& values,
                                        const Settings& settings) const {
  State out{state_.preset, settings};
  kv::presetio::PresetImage image = kv::presetio::decodeImage(state_.preset);
  bool changed = false;
  // The last live parameter is the accent velocity, a setting of the plugin.
  for (int32_t i = 0; i + 1 < kvParameterCount(); ++i) {
    const auto at = static_cast<size_t>(i);
    // Only values that differ from the start's are written. If none does, the preset's bytes go
    // out exactly as they were loaded, without being encoded again. setField can throw; saveState
    // catches that.
    if (values[at] != start_[at]) {
      KvParameterInfo info{};
      kvParameterInfo(i, &info);
      kv::presetio::setField(image.record, info.name, static_cast<int64_t>(values[at]));
      changed = true;
    }
  }
  if (changed) {
    out.preset = kv::presetio::encodeImage(image);
  }
  return encodeState(out);
}

bool Program::start(bool pattern, int32_t key, int32_t tempo) noexcept {
  RenderRequest request{};
  request.key = key;
  request.tempo = tempo;
  request.sequenceBars = pattern ? 1 : 0;
  // A refused start leaves running_ false, so the instrument queues nothing and outputs silence.
  running_ = kvLiveStart(renderer_.get(), preset_.handle(), &request) == 1;
  return running_;
}

void Program::stop() noexcept {
  kvLiveStop(renderer_.get());
  running_ = false;
}

bool Program::render(const KvLiveEvent* events, int32_t count, int16_t* frames,
                     int32_t n) noexcept {
  return kvLiveRender(renderer_.get(), events, count, frames, n) == 1;
}

}  // namespace kv2wav::plugin
