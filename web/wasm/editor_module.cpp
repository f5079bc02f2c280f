// The module's entry points for the editor page. A preset travels as its file
// bytes; each call leaves its result (bytes or text) in one output slot the
// page reads before its next call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kv2wav.h"
#include "presetio/presetio.h"

namespace {

using kv::presetio::InputError;

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kOlderVersion = 2;

std::vector<uint8_t> outBytes;
std::string outText;

PresetHandle* handle = nullptr;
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

// Why kvPlanPreset says the render would fail, for the page.
std::string whyNoRender(int32_t reason) {
  switch (reason) {
    case KV_PLAN_TEMPO:
      return "render failed: the tempo is 0 or below";
    case KV_PLAN_NEGATIVE_LENGTH:
      return "render failed: a negative tail, repeat count or added echo delay";
    case KV_PLAN_TOO_LONG:
      return "render failed: longer than one buffer holds (536,870,911 frames)";
    default:
      return "render failed";
  }
}

std::vector<uint8_t> bytesOf(const uint8_t* data, int size) {
  return size > 0 ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

int refuse(const std::exception& e) {
  outText = e.what();
  return kRefused;
}

// A numeric field of the JSON form: a value or an array of `count` values,
// found in the file image at `offset`, `width` bytes each, little-endian.
struct Field {
  std::string path;
  int64_t lo = 0;
  int64_t hi = 0;
  size_t offset = 0;
  int width = 2;
  int count = 0;  // 0 for a single value
};

// The fields are learnt from the JSON mapping itself: its own messages give
// each range and array length, and two images differing in one value give
// the value's place in the file.
class FieldMap {
 public:
  FieldMap() {
    base_ = kv::presetio::imageToJson(kv::presetio::fillImage());
    walk(base_, "", nlohmann::ordered_json::json_pointer());
  }

  const std::vector<Field>& fields() const { return fields_; }

  // The field and element index of a path such as `envelopes.0.times.3`.
  const Field* find(const std::string& path, int& index) const {
    index = -1;
    auto it = byPath_.find(path);
    const size_t open = path.rfind('.');
    if (it == byPath_.end() && open != std::string::npos) {
      const std::string digits = path.substr(open + 1);
      if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
          digits.size() < 6) {
        it = byPath_.find(path.substr(0, open));
        index = std::atoi(digits.c_str());
        if (it != byPath_.end() &&
            (fields_[it->second].count == 0 || index >= fields_[it->second].count)) {
          return nullptr;
        }
      }
    } else if (it != byPath_.end() && fields_[it->second].count != 0) {
      return nullptr;
    }
    return it == byPath_.end() ? nullptr : &fields_[it->second];
  }

 private:
  using Json = kv::presetio::Json;

  void walk(const Json& j, const std::string& path, const Json::json_pointer& at) {
    if (j.is_object()) {
      for (const auto& [key, value] : j.items()) {
        // The header's words are the file's, not the record's.
        if (!(path.empty() && (key == "version" || key == "revision"))) {
          walk(value, path.empty() ? key : path + "." + key, at / key);
        }
      }
    } else if (j.is_array() && !j.empty() && j.front().is_object()) {
      for (size_t i = 0; i < j.size(); ++i) {
        walk(j[i], path + "." + std::to_string(i), at / i);
      }
    } else if (j.is_number() || j.is_array()) {
      learn(path, at, j.is_array());
    }
  }

  // The mapping's message for the base with the value at `at` replaced.
  std::string refusal(const Json::json_pointer& at, const Json& value) const {
    Json probe = base_;
    probe[at] = value;
    try {
      kv::presetio::jsonToImage(probe);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::vector<uint8_t> image(const Json::json_pointer& at, const Json& value) const {
    Json probe = base_;
    probe[at] = value;
    return kv::presetio::encodeImage(kv::presetio::jsonToImage(probe));
  }

  void learn(const std::string& path, const Json::json_pointer& at, bool array) {
    const auto wrap = [array](const Json& v) { return array ? Json::array({v}) : v; };
    Field f;
    f.path = path;
    const std::string range = refusal(at, wrap(int64_t{1} << 40));
    const size_t r = range.rfind("out of range ");
    if (r == std::string::npos || std::sscanf(range.c_str() + r, "out of range %lld..%lld",
                                              reinterpret_cast<long long*>(&f.lo),
                                              reinterpret_cast<long long*>(&f.hi)) != 2) {
      return;
    }
    if (array) {
      const std::string length = refusal(at, Json(std::vector<int>(4096, 0)));
      const size_t m = length.rfind("at most ");
      if (m == std::string::npos) {
        return;
      }
      f.count = std::atoi(length.c_str() + m + 8);
    }
    const std::vector<uint8_t> a = image(at, wrap(f.lo));
    const std::vector<uint8_t> b = image(at, wrap(f.lo + 1));
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
      ++i;
    }
    if (i == a.size() || a.size() != b.size()) {
      return;
    }
    f.offset = i;
    f.width = f.lo < 0 || f.hi > 255 ? 2 : 1;
    byPath_[path] = fields_.size();
    fields_.push_back(f);
  }

  Json base_;
  std::vector<Field> fields_;
  std::map<std::string, size_t> byPath_;
};

const FieldMap& fieldMap() {
  static const FieldMap map;
  return map;
}

int64_t readValue(const std::vector<uint8_t>& bytes, const Field& f, int index) {
  const size_t at = f.offset + static_cast<size_t>(index < 0 ? 0 : index * f.width);
  if (f.width == 1) {
    return bytes[at];
  }
  const int64_t u = bytes[at] | (bytes[at + 1] << 8);
  return f.lo < 0 && u >= 0x8000 ? u - 0x10000 : u;
}

constexpr int kRange = 3;

double value = 0;

}  // namespace

extern "C" {

// Every numeric field as JSON: [{"path", "min", "max", "count"}], count 0 for
// a single value.
EMSCRIPTEN_KEEPALIVE const char* kvw_fields() {
  kv::presetio::Json list = kv::presetio::Json::array();
  for (const Field& f : fieldMap().fields()) {
    list.push_back({{"path", f.path}, {"min", f.lo}, {"max", f.hi}, {"count", f.count}});
  }
  outText = list.dump();
  return outText.c_str();
}

// The value at the path of a preset file of the current version; kvw_value.
EMSCRIPTEN_KEEPALIVE int kvw_get(const uint8_t* data, int size, const char* path) {
  int index = 0;
  const Field* f = fieldMap().find(path, index);
  const std::vector<uint8_t> bytes = bytesOf(data, size);
  if (f == nullptr ||
      f->offset + static_cast<size_t>(std::max(f->count, 1) * f->width) > bytes.size()) {
    outText = std::string("unknown field \"") + path + "\"";
    return kRefused;
  }
  value = static_cast<double>(readValue(bytes, *f, index));
  return kOk;
}

EMSCRIPTEN_KEEPALIVE double kvw_value() {
  return value;
}

// The preset file with the value at the path; kRange (the message names the
// range) when the field cannot hold it.
EMSCRIPTEN_KEEPALIVE int kvw_set(const uint8_t* data, int size, const char* path, double v) {
  int index = 0;
  const Field* f = fieldMap().find(path, index);
  outBytes = bytesOf(data, size);
  if (f == nullptr ||
      f->offset + static_cast<size_t>(std::max(f->count, 1) * f->width) > outBytes.size()) {
    outText = std::string("unknown field \"") + path + "\"";
    return kRefused;
  }
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.17g", v);
  const bool inRange = v >= static_cast<double>(f->lo) && v <= static_cast<double>(f->hi);
  if (!inRange || v != static_cast<double>(static_cast<int64_t>(v))) {
    outText = std::string(path) + ": " + shown + " is out of range " + std::to_string(f->lo) +
              ".." + std::to_string(f->hi) + (inRange ? " (whole numbers only)" : "");
    return kRange;
  }
  const auto u = static_cast<uint32_t>(static_cast<int64_t>(v));
  const size_t at = f->offset + static_cast<size_t>(index < 0 ? 0 : index * f->width);
  outBytes[at] = static_cast<uint8_t>(u & 0xff);
  if (f->width == 2) {
    outBytes[at + 1] = static_cast<uint8_t>((u >> 8) & 0xff);
  }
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
    outText = kv::presetio::formatJson(kv::presetio::imageToJson(image));
    return kv::presetio::isLegacy(image.version) ? kOlderVersion : kOk;
  } catch (const std::exception& e) {
    return refuse(e);
  }
}

// The preset file that `preset build` writes for the JSON text.
EMSCRIPTEN_KEEPALIVE int kvw_from_json(const char* text) {
  try {
    const kv::presetio::PresetImage image =
        kv::presetio::jsonToImage(kv::presetio::parseJson(text));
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
  handle = createPreset();
  request = RenderRequest{};
  if (handle == nullptr || kvLoadPresetFromMemory(handle, data, static_cast<size_t>(size)) != 1) {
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
    outText = whyNoRender(reason);
    return 0;
  }
  outText = "render failed (no buffer for its length)";
  return genPreset(handle, &request);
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

}  // extern "C"
