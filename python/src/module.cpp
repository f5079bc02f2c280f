// kv2wav._kv2wav: renders and preset records for the Python package. Renders
// go through the library's C++ layer (kv2wav.hpp) on renderer contexts; the
// record's file image, JSON form and fields come from the shared mapping.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kv2wav.hpp"
#include "presetio/nearest_names.h"
#include "presetio/presetio.h"

namespace py = pybind11;

namespace {

using kv::presetio::InputError;
using kv::presetio::PresetImage;

// This and RenderFailure are plain C++ data, so they can be thrown while the GIL is released; the
// exception translator turns them into Python errors later.
struct LoadFailure {
  uint32_t code;
  std::string reason;
};

struct RenderFailure {
  std::string reason;
};

// Copies the bytes out of the Python object, so that they can be read without the GIL.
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
  // Also the switch that silences the callback: once it is set, report() makes no further calls
  // while the render runs on.
  std::optional<py::error_already_set> error;

  void report(int32_t done, int32_t total) {
    py::gil_scoped_acquire gil;
    if (!error) {
      // Catches the Python error here so that it does not unwind through the renderer that called
      // report().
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
  // Held for a whole render, since renderer_ serves one at a time.
  std::mutex mutex_;
};

// The frames as an int16 array of shape (frames, 2) that owns its memory.
py::array_t<int16_t> framesArray(std::vector<int16_t>&& samples) {
  // The samples move to the heap and the capsule deletes them. Passing the capsule as the array's
  // base makes NumPy refer to this memory instead of copying it, and keeps it alive as long as the
  // array.
  auto* owned = new std::vector<int16_t>(std::move(samples));
  py::capsule free(owned, [](void* p) { delete static_cast<std::vector<int16_t>*>(p); });
  // Two interleaved values make a frame: 6 samples give shape (3, 2), with strides of 4 bytes
  // between frames and 2 between channels.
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

// An item of render_batch once the batch is over: its render, left in the
// buffer of its preset, or why it failed.
struct BatchOutcome {
  std::unique_ptr<kv2wav::Preset> preset;
  kv2wav::RenderView view;
  std::optional<LoadFailure> load;
  std::string renderFailure;
};

// The frames of a batch item as an int16 array of shape (frames, 2). On a
// little-endian host that is the preset's buffer itself, which the array then
// owns with its preset: the batch's renders are never copied.
py::array_t<int16_t> framesArray(BatchOutcome& o) {
  const kv2wav::RenderView& view = o.view;
  if constexpr (std::endian::native == std::endian::little) {
    auto* owned = o.preset.release();
    py::capsule free(owned, [](void* p) {
      // Releasing a handle may wait for the library's lock, which a render
      // that calls into Python can hold.
      py::gil_scoped_release release;
      delete static_cast<kv2wav::Preset*>(p);
    });
    const auto frames = static_cast<py::ssize_t>(view.frameCount);
    return py::array_t<int16_t>({frames, py::ssize_t{2}},
                                {py::ssize_t{2 * sizeof(int16_t)}, py::ssize_t{sizeof(int16_t)}},
                                reinterpret_cast<const int16_t*>(view.frames), free);
  } else {
    std::vector<int16_t> samples(2 * view.frameCount);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = view.sample(i);
    }
    return framesArray(std::move(samples));
  }
}

// The items counted done (a render's last block) and the end of the batch,
// for a caller that shows progress while it renders.
struct BatchProgress {
  std::atomic<size_t> done{0};
  std::mutex mutex;
  std::condition_variable ended;
  bool over = false;
};

std::vector<BatchOutcome> renderImages(const std::vector<std::vector<uint8_t>>& images,
                                       const kv2wav::RenderOptions& options, int threads,
                                       BatchProgress* progress) {
  std::vector<BatchOutcome> out(images.size());
  std::vector<kv2wav::BatchItem> items;
  std::vector<size_t> loaded;
  for (size_t i = 0; i < images.size(); ++i) {
    try {
      out[i].preset = std::make_unique<kv2wav::Preset>(loadImage(images[i]));
    } catch (const LoadFailure& e) {
      out[i].load = e;
      continue;
    }
    loaded.push_back(i);
    items.push_back({out[i].preset.get(), options});
    if (progress != nullptr) {
      items.back().options.progress = [progress](int32_t done, int32_t total) {
        if (done == total) {
          progress->done.fetch_add(1, std::memory_order_relaxed);
        }
      };
    }
  }
  std::vector<kv2wav::BatchOutcome<kv2wav::RenderView>> rendered =
      kv2wav::renderBatchInPlace(items, threads);
  for (size_t k = 0; k < rendered.size(); ++k) {
    BatchOutcome& o = out[loaded[k]];
    try {
      o.view = rendered[k].value();
    } catch (const kv2wav::Error& e) {
      o.renderFailure = e.what();
      o.preset.reset();
    }
  }
  return out;
}

// Renders the images in one batch, each on a fresh renderer, with the GIL
// released: a list of Renders, each failure as the LoadError or RenderError
// its render alone raises. progress(items done) is called now and then on
// this thread while the batch renders.
py::list renderBatch(const std::vector<py::bytes>& data, int32_t key, int32_t tempo,
                     int32_t sequenceBars, int threads, const py::object& progress) {
  std::vector<std::vector<uint8_t>> images;
  images.reserve(data.size());
  for (const py::bytes& d : data) {
    images.push_back(toVector(d));
  }
  kv2wav::RenderOptions options;
  options.key = key;
  options.tempo = tempo;
  options.sequence = sequenceBars != 0;
  std::vector<BatchOutcome> outcomes;
  if (progress.is_none()) {
    py::gil_scoped_release release;
    outcomes = renderImages(images, options, threads, nullptr);
  } else {
    BatchProgress state;
    std::exception_ptr error;
    std::thread batch([&] {
      try {
        outcomes = renderImages(images, options, threads, &state);
      } catch (...) {
        error = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(state.mutex);
      state.over = true;
      state.ended.notify_all();
    });
    for (bool over = false; !over;) {
      {
        py::gil_scoped_release release;
        std::unique_lock<std::mutex> lock(state.mutex);
        over =
            state.ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return state.over; });
      }
      if (!over) {
        try {
          progress(state.done.load(std::memory_order_relaxed));
        } catch (...) {
          {
            py::gil_scoped_release release;
            batch.join();
          }
          throw;
        }
      }
    }
    batch.join();
    if (error) {
      std::rethrow_exception(error);
    }
  }
  const py::module_ errors = py::module_::import("kv2wav._errors");
  py::list out;
  for (BatchOutcome& o : outcomes) {
    if (o.preset) {
      out.append(RenderOutput{framesArray(o), o.view.flags, o.view.key, o.view.tempo,
                              o.view.sequenceBars});
    } else if (o.load) {
      out.append(errors.attr("LoadError")(o.load->code, o.load->reason));
    } else {
      out.append(errors.attr("RenderError")(o.renderFailure));
    }
  }
  return out;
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
    // Python gets the text without the line end; the JSON itself is unchanged.
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }
  bool legacy() const { return kv::presetio::isLegacy(image_.version); }

  int32_t get(const std::string& path) const {
    // The record of an older version holds only defaults, which would otherwise be returned as if
    // they had been stored.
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

  // Every field access goes through this first; the whole-file conversions work for older versions
  // too.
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

// Builds the exception from the class of that name in kv2wav._errors, with `args` as its
// constructor arguments, and sets it as the current Python error. The import runs when an error is
// raised, not when this module loads.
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

  m.def("render_batch", &renderBatch, py::arg("images"), py::arg("key"), py::arg("tempo"),
        py::arg("sequence_bars"), py::arg("threads"), py::arg("progress"));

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
