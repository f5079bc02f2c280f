// kv2wav._kv2wav: renders and preset records for the Python package. Renders
// go through the library's C++ layer (kv2wav.hpp) on renderer contexts; the
// record's file image, JSON form and fields come from the shared mapping.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv2wav.hpp"
#include "presetio/nearest_names.h"
#include "presetio/presetio.h"

namespace py = pybind11;

namespace {

using kv::presetio::InputError;
using kv::presetio::PresetImage;

struct LoadFailure {
  uint32_t code;
  std::string reason;
};

struct RenderFailure {
  std::string reason;
};

std::vector<uint8_t> toVector(const py::bytes& data) {
  const std::string_view view = data;
  return {view.begin(), view.end()};
}

py::bytes toBytes(const std::vector<uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The reason the tool gives for a file it cannot load: the header read adds
// the details (the version found, the length) to the library's code.
std::string whyNotLoaded(const std::vector<uint8_t>& bytes, uint32_t code) {
  try {
    kv::presetio::decodeImage(bytes);
  } catch (const InputError& e) {
    return e.what();
  }
  return kvLoadErrorText(static_cast<int32_t>(code));
}

kv2wav::Preset loadImage(const std::vector<uint8_t>& image) {
  try {
    return kv2wav::Preset::fromBytes(image);
  } catch (const kv2wav::Error& e) {
    throw LoadFailure{e.code(), whyNotLoaded(image, e.code())};
  }
}

// The progress callback runs on the rendering thread; it takes the GIL for
// the call and keeps the first error for after the render.
struct ProgressState {
  py::object callback;
  std::optional<py::error_already_set> error;

  void report(int32_t done, int32_t total) {
    py::gil_scoped_acquire gil;
    if (!error) {
      try {
        callback(done, total);
      } catch (py::error_already_set& e) {
        error = std::move(e);
      }
    }
  }
};

// One renderer context; renders on it take turns, renders on different ones
// run at the same time.
class Renderer {
 public:
  kv2wav::Render render(const std::vector<uint8_t>& image, const kv2wav::RenderOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    const kv2wav::Preset preset = loadImage(image);
    try {
      return renderer_.render(preset, options);
    } catch (const kv2wav::Error& e) {
      throw RenderFailure{e.what()};
    }
  }

 private:
  kv2wav::Renderer renderer_;
  std::mutex mutex_;
};

// The frames as an int16 array of shape (frames, 2) that owns its memory.
py::array_t<int16_t> framesArray(std::vector<int16_t>&& samples) {
  auto* owned = new std::vector<int16_t>(std::move(samples));
  py::capsule free(owned, [](void* p) { delete static_cast<std::vector<int16_t>*>(p); });
  const auto frames = static_cast<py::ssize_t>(owned->size() / 2);
  return py::array_t<int16_t>({frames, py::ssize_t{2}},
                              {py::ssize_t{2 * sizeof(int16_t)}, py::ssize_t{sizeof(int16_t)}},
                              owned->data(), free);
}

// A render as Python sees it: the frames and the request's outputs.
struct RenderOutput {
  py::array_t<int16_t> audio;
  uint32_t flags = 0;
  int32_t key = 0;
  int32_t tempo = 0;
  int32_t sequenceBars = 0;
};

RenderOutput renderImage(Renderer& renderer, const py::bytes& data, int32_t key, int32_t tempo,
                         int32_t sequenceBars, const py::object& progress) {
  const std::vector<uint8_t> image = toVector(data);
  ProgressState state{progress, std::nullopt};
  kv2wav::RenderOptions options;
  options.key = key;
  options.tempo = tempo;
  options.sequence = sequenceBars != 0;
  if (!progress.is_none()) {
    options.progress = [&state](int32_t done, int32_t total) { state.report(done, total); };
  }
  kv2wav::Render out;
  {
    py::gil_scoped_release release;
    out = renderer.render(image, options);
  }
  if (state.error) {
    throw std::move(*state.error);
  }
  return {framesArray(std::move(out.samples)), out.flags, out.key, out.tempo, out.sequenceBars};
}

// The preset as stored: its file image, JSON form and numeric fields.
class Record {
 public:
  static Record fromBytes(const py::bytes& data) {
    return Record(kv::presetio::decodeImage(toVector(data)));
  }
  static Record fromJson(const std::string& text) { return Record(kv::presetio::fromJson(text)); }

  py::bytes bytes() const { return toBytes(kv::presetio::encodeImage(image_)); }
  std::string json() const {
    std::string text = kv::presetio::toJson(image_);
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }
  bool legacy() const { return kv::presetio::isLegacy(image_.version); }

  int32_t get(const std::string& path) const {
    refuseLegacy();
    return kv::presetio::getField(image_.record, path);
  }

  // The record is unchanged when the value is refused.
  void set(const std::string& path, const py::handle& value) {
    refuseLegacy();
    if (py::isinstance<py::float_>(value)) {
      kv::presetio::setField(image_.record, path, value.cast<double>());
      return;
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) {
      throw py::error_already_set();
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) {
      const kv::presetio::NumericField& field = kv::presetio::numericField(path);
      throw kv::presetio::FieldRangeError(kv::presetio::outOfRangeMessage(
          path, std::string(py::str(number)), field.min, field.max));
    }
    kv::presetio::setField(image_.record, path, static_cast<int64_t>(v));
  }

 private:
  explicit Record(PresetImage image) : image_(std::move(image)) {}

  void refuseLegacy() const {
    if (legacy()) {
      throw InputError("a preset of the older file version " + std::to_string(image_.version) +
                       " holds no fields, only its body as bytes");
    }
  }

  PresetImage image_;
};

py::list fieldList() {
  py::list out;
  for (const kv::presetio::NumericField& f : kv::presetio::numericFields()) {
    const char* type = f.type == kv::presetio::FieldType::Int16    ? "int16"
                       : f.type == kv::presetio::FieldType::Uint16 ? "uint16"
                                                                   : "byte";
    out.append(py::make_tuple(f.path, type, f.min, f.max, f.useful.min, f.useful.max));
  }
  return out;
}

void raiseAs(const char* name, const py::tuple& args) {
  const py::object type = py::module_::import("kv2wav._errors").attr(name);
  const py::object error = type(*args);
  PyErr_SetObject(type.ptr(), error.ptr());
}

}  // namespace

PYBIND11_MODULE(_kv2wav, m) {
  m.doc() = "Native part of kv2wav: renders through the library's C++ layer.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) {
        std::rethrow_exception(p);
      }
    } catch (const LoadFailure& e) {
      raiseAs("LoadError", py::make_tuple(e.code, e.reason));
    } catch (const RenderFailure& e) {
      raiseAs("RenderError", py::make_tuple(e.reason));
    } catch (const InputError& e) {
      raiseAs("PresetError", py::make_tuple(e.what()));
    }
  });

  m.attr("SAMPLE_RATE") = 44100;
  m.attr("LIBRARY_VERSION") = kvVersion();
  m.attr("FLAG_LEGACY") = KV2WAV_FLAG_LEGACY;
  m.attr("FLAG_RELEASE_PASS") = KV2WAV_FLAG_RELEASE_PASS;
  m.attr("FLAG_SEQUENCE") = KV2WAV_FLAG_SEQUENCE;

  py::class_<RenderOutput>(m, "Render")
      .def_readonly("audio", &RenderOutput::audio)
      .def_readonly("flags", &RenderOutput::flags)
      .def_readonly("key", &RenderOutput::key)
      .def_readonly("tempo", &RenderOutput::tempo)
      .def_readonly("sequence_bars", &RenderOutput::sequenceBars);

  py::class_<Renderer>(m, "Renderer")
      .def(py::init<>())
      .def("render", &renderImage, py::arg("image"), py::arg("key"), py::arg("tempo"),
           py::arg("sequence_bars"), py::arg("progress"));

  py::class_<Record>(m, "Record")
      .def_static("from_bytes", &Record::fromBytes)
      .def_static("from_json", &Record::fromJson)
      .def("to_bytes", &Record::bytes)
      .def("to_json", &Record::json)
      .def_property_readonly("legacy", &Record::legacy)
      .def("get", &Record::get)
      .def("set", &Record::set);

  m.def("fields", &fieldList);
  m.def("load_error_text", [](int32_t code) { return std::string(kvLoadErrorText(code)); });

  m.def("dotted_path", [](const std::string& path) { return kv::presetio::dottedPath(path); });
  m.def("unknown_field",
        [](const std::string& path) { return kv::presetio::unknownFieldMessage(path); });

  m.attr("KEY_RULE") = kv::presetio::kKeyRule;
  m.attr("KEY_HIGHEST") = kv::presetio::kHighestKey;
  m.def("parse_key", [](const std::string& text) { return kv::presetio::parseKey(text); });

  m.def("library_entry", [](const std::string& comment) {
    const kv::presetio::LibraryEntry entry = kv::presetio::libraryEntry(comment);
    return py::make_tuple(entry.title, entry.tags);
  });
  m.def("library_name",
        [](const std::string& reference) { return kv::presetio::libraryName(reference); });
  m.def("nearest_names", [](const std::string& typed, const std::vector<std::string>& names) {
    return kv::presetio::didYouMean(kv::presetio::nearestNames(typed, names));
  });

  m.def("check_load", [](const py::bytes& data) {
    const std::vector<uint8_t> image = toVector(data);
    py::gil_scoped_release release;
    loadImage(image);
  });
}
