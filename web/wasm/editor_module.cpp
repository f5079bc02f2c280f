// The module's entry points for the editor page. A preset travels as its file
// bytes; each call leaves its result (bytes or text) in one output slot the
// page reads before its next call.
#include <emscripten/emscripten.h>

#include <string>
#include <vector>

#include "kv2wav.h"
#include "presetio/presetio.h"

namespace {

using kv::presetio::InputError;

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kOlderVersion = 2;
constexpr int kRange = 3;

std::vector<uint8_t> outBytes;
std::string outText;

PresetHandle* handle = nullptr;
KvRenderer* renderer = nullptr;      // a new one for every render
KvRenderer* liveRenderer = nullptr;  // a new one for every live start
RenderRequest request{};
int32_t progressStep = 1;
int32_t progressNext = 0;

EM_JS(void, reportProgress, (int32_t done, int32_t total), {
  if (Module["onRenderProgress"]) Module["onRenderProgress"](done, total);
});

int32_t KV2WAV_CALL onProgress(void*, int32_t done, int32_t total) {
  if (done >= progressNext || done == total) {
    progressNext = done + progressStep;
    reportProgress(done, total);
  }
  return 0;
}

std::vector<uint8_t> bytesOf(const uint8_t* data, int size) {
  return size > 0 ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

int refuse(const std::exception& e) {
  outText = e.what();
  return kRefused;
}

// The preset the page reads field by field, decoded once per hold.
kv::presetio::PresetImage held;
bool holding = false;
double value = 0;

const char* typeName(kv::presetio::FieldType type) {
  switch (type) {
    case kv::presetio::FieldType::Int16:
      return "int16";
    case kv::presetio::FieldType::Uint16:
      return "uint16";
    case kv::presetio::FieldType::Byte:
      break;
  }
  return "byte";
}

}  // namespace

extern "C" {

// Every numeric field of the mapping as JSON: [{"path", "type", "min", "max",
// "usefulMin", "usefulMax"}].
EMSCRIPTEN_KEEPALIVE const char* kvw_fields() {
  kv::presetio::Json list = kv::presetio::Json::array();
  for (const kv::presetio::NumericField& f : kv::presetio::numericFields()) {
    list.push_back({{"path", f.path},
                    {"type", typeName(f.type)},
                    {"min", f.min},
                    {"max", f.max},
                    {"usefulMin", f.useful.min},
                    {"usefulMax", f.useful.max}});
  }
  outText = list.dump();
  return outText.c_str();
}

// The preset file that kvw_get reads until the next hold.
EMSCRIPTEN_KEEPALIVE int kvw_hold(const uint8_t* data, int size) {
  holding = false;
  try {
    held = kv::presetio::decodeImage(bytesOf(data, size));
  } catch (const std::exception& e) {
    return refuse(e);
  }
  holding = !kv::presetio::isLegacy(held.version);
  return holding ? kOk : kOlderVersion;
}

// The value at the path of the held preset, in kvw_value.
EMSCRIPTEN_KEEPALIVE int kvw_get(const char* path) {
  try {
    if (!holding) {
      throw InputError("no preset held");
    }
    value = kv::presetio::getField(held.record, path);
    return kOk;
  } catch (const std::exception& e) {
    return refuse(e);
  }
}

EMSCRIPTEN_KEEPALIVE double kvw_value() {
  return value;
}

// The preset file with the value at the path, and in kvw_out_text the
// warning for a value beyond the field's useful range (or nothing); kRange
// (the message names the range) when the field cannot hold it.
EMSCRIPTEN_KEEPALIVE int kvw_set(const uint8_t* data, int size, const char* path, double v) {
  try {
    kv::presetio::PresetImage image = kv::presetio::decodeImage(bytesOf(data, size));
    kv::presetio::setField(image.record, path, v);
    outBytes = kv::presetio::encodeImage(image);
    outText = kv::presetio::usefulRangeWarning(kv::presetio::numericField(path),
                                               kv::presetio::getField(image.record, path));
    return kOk;
  } catch (const kv::presetio::FieldRangeError& e) {
    outText = e.what();
    return kRange;
  } catch (const std::exception& e) {
    return refuse(e);
  }
}

// The key a text names, as the tool's --key takes it; -1 with the reason in
// kvw_out_text.
EMSCRIPTEN_KEEPALIVE int kvw_parse_key(const char* text) {
  if (const auto key = kv::presetio::parseKey(text)) {
    return *key;
  }
  outText = kv::presetio::keyRefusal(text);
  return -1;
}

// A library preset's title and tags from its comment, as JSON in kvw_out_text.
EMSCRIPTEN_KEEPALIVE int kvw_library_entry(const char* comment) {
  const kv::presetio::LibraryEntry entry = kv::presetio::libraryEntry(comment);
  outText = kv::presetio::Json{{"title", entry.title}, {"tags", entry.tags}}.dump();
  return kOk;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* kvw_out_bytes() {
  return outBytes.data();
}

EMSCRIPTEN_KEEPALIVE int kvw_out_size() {
  return static_cast<int>(outBytes.size());
}

EMSCRIPTEN_KEEPALIVE const char* kvw_out_text() {
  return outText.c_str();
}

// The file of a preset with every field at what a hand-written JSON leaves
// out.
EMSCRIPTEN_KEEPALIVE int kvw_default_preset() {
  outBytes = kv::presetio::encodeImage(kv::presetio::fillImage());
  return kOk;
}

// The preset file as the tool's JSON text; the reason the tool gives when the
// bytes are not a preset it reads.
EMSCRIPTEN_KEEPALIVE int kvw_to_json(const uint8_t* data, int size) {
  try {
    const kv::presetio::PresetImage image = kv::presetio::decodeImage(bytesOf(data, size));
    outText = kv::presetio::toJson(image);
    return kv::presetio::isLegacy(image.version) ? kOlderVersion : kOk;
  } catch (const std::exception& e) {
    return refuse(e);
  }
}

// The preset file that `preset build` writes for the JSON text.
EMSCRIPTEN_KEEPALIVE int kvw_from_json(const char* text) {
  try {
    const kv::presetio::PresetImage image = kv::presetio::fromJson(text);
    outBytes = kv::presetio::encodeImage(image);
    return kv::presetio::isLegacy(image.version) ? kOlderVersion : kOk;
  } catch (const std::exception& e) {
    return refuse(e);
  }
}

// Loads the preset file through the C API and renders it as a host does.
// 1 rendered (kvw_samples, kvw_request_field); 0 failed, with the reason in
// kvw_out_text and the load or render code in kvw_request_field(5).
EMSCRIPTEN_KEEPALIVE int kvw_render(const uint8_t* data, int size, int key, int tempo,
                                    int sequenceBars) {
  deletePreset(handle);
  kvDeleteRenderer(renderer);
  handle = createPreset();
  renderer = kvCreateRenderer();
  request = RenderRequest{};
  if (handle == nullptr || renderer == nullptr) {
    outText = "out of memory";
    return 0;
  }
  if (kvLoadPresetFromMemory(handle, data, static_cast<size_t>(size)) != 1) {
    const auto code = static_cast<int32_t>(getLastLoadError(reinterpret_cast<uintptr_t>(handle)));
    outText = std::string("preset: ") + kvLoadErrorText(code);
    return 0;
  }
  request.key = key;
  request.tempo = tempo;
  request.sequenceBars = sequenceBars;
  request.progress = onProgress;
  progressStep = 44100 / 4;
  progressNext = 0;
  int64_t frames = 0;
  int32_t reason = KV_PLAN_OK;
  if (kvPlanPreset(handle, &request, &frames, &reason) != 1) {
    outText = std::string("render failed: ") + kvPlanReasonText(reason);
    return 0;
  }
  outText = "render failed: no memory for its buffer";
  return kvGenPreset(renderer, handle, &request);
}

EMSCRIPTEN_KEEPALIVE const uint32_t* kvw_samples() {
  return request.samples;
}

// 0 flags, 1 sampleCount, 2 key, 3 tempo, 4 sequenceBars, 5 getLastLoadError.
EMSCRIPTEN_KEEPALIVE int32_t kvw_request_field(int which) {
  switch (which) {
    case 0:
      return static_cast<int32_t>(request.flags);
    case 1:
      return request.sampleCount;
    case 2:
      return request.key;
    case 3:
      return request.tempo;
    case 4:
      return request.sequenceBars;
    default:
      return static_cast<int32_t>(getLastLoadError(reinterpret_cast<uintptr_t>(handle)));
  }
}

// Why the preset file renders silence, in the tool's words, as a JSON array
// (empty when none of the known causes holds).
EMSCRIPTEN_KEEPALIVE const char* kvw_silence(const uint8_t* data, int size) {
  kv::presetio::Json list = kv::presetio::Json::array();
  kv::Preset p;
  if (size > 0 && p.loadFromBytes(data, static_cast<size_t>(size)) == kv::kLoadOk) {
    for (const std::string& reason : kv::presetio::silenceReasons(p)) {
      list.push_back(reason);
    }
  }
  outText = list.dump();
  return outText.c_str();
}

// The live parameters as JSON: [{"name", "unit", "min", "max", "default"}],
// indexed as kvw_live_render's events take them.
EMSCRIPTEN_KEEPALIVE const char* kvw_parameters() {
  kv::presetio::Json list = kv::presetio::Json::array();
  KvParameterInfo info;
  for (int32_t i = 0; kvParameterInfo(i, &info) == 1; ++i) {
    list.push_back({{"name", info.name},
                    {"unit", info.unit},
                    {"min", info.minimum},
                    {"max", info.maximum},
                    {"default", info.defaultValue}});
  }
  outText = list.dump();
  return outText.c_str();
}

// The live parameters as the page's sliders show them, in the order they
// show: [{"path", "group", "row", "label", "unit", "min", "max"}].
EMSCRIPTEN_KEEPALIVE const char* kvw_controls() {
  kv::presetio::Json list = kv::presetio::Json::array();
  for (const kv::presetio::LiveControl& c : kv::presetio::liveControls()) {
    list.push_back({{"path", c.path},
                    {"group", c.group},
                    {"row", c.row},
                    {"label", c.label},
                    {"unit", c.unit},
                    {"min", c.min},
                    {"max", c.max}});
  }
  outText = list.dump();
  return outText.c_str();
}

// A live parameter's value as its slider reads at the tempo; empty for a
// path that is not one.
EMSCRIPTEN_KEEPALIVE const char* kvw_control_text(const char* path, int v, int tempo) {
  const kv::presetio::LiveControl* c = kv::presetio::liveControl(path);
  outText = c != nullptr ? kv::presetio::liveValueText(*c, v, tempo) : std::string();
  return outText.c_str();
}

// Starts a live render of the preset file on a fresh renderer, so that what
// it plays depends only on the preset, the request and the events. 1, or 0
// with the reason in kvw_out_text.
EMSCRIPTEN_KEEPALIVE int kvw_live_start(const uint8_t* data, int size, int key, int tempo,
                                        int sequenceBars) {
  kvDeleteRenderer(liveRenderer);
  liveRenderer = kvCreateRenderer();
  PresetHandle* preset = createPreset();
  int started = 0;
  if (liveRenderer == nullptr || preset == nullptr) {
    outText = "cannot play: out of memory";
  } else if (kvLoadPresetFromMemory(preset, data, static_cast<size_t>(size)) != 1) {
    outText = std::string("preset: ") + kvLoadErrorText(static_cast<int32_t>(
                                            getLastLoadError(reinterpret_cast<uintptr_t>(preset))));
  } else {
    RenderRequest live{};
    live.key = key;
    live.tempo = tempo;
    live.sequenceBars = sequenceBars;
    started = kvLiveStart(liveRenderer, preset, &live);
    if (started != 1) {
      outText = std::string("cannot play: ") + kvPlanReasonText(kvLiveReason(liveRenderer));
    }
  }
  deletePreset(preset);
  return started;
}

// The next frames of the live render (interleaved 16-bit stereo) with the
// events applied; kvLiveRender's result.
EMSCRIPTEN_KEEPALIVE int kvw_live_render(const KvLiveEvent* events, int count, int16_t* frames,
                                         int frameCount) {
  return kvLiveRender(liveRenderer, events, count, frames, frameCount);
}

EMSCRIPTEN_KEEPALIVE int kvw_live_stop() {
  return kvLiveStop(liveRenderer);
}

}  // extern "C"
