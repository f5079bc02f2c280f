// kv2wav._kv2wav: renders and preset records for the Python package. Renders
// go through the library's public C API; the record's file image and JSON
// form come from the shared preset mapping.
#include <dlfcn.h>
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv2wav.h"
#include "names.h"
#include "presetio/presetio.h"
#include "render_protocol.h"

namespace py = pybind11;

extern char** environ;

namespace {

using kv::presetio::InputError;
using kv::presetio::Json;
using kv::presetio::PresetImage;
using namespace kv::python;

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
  return kv::tool::loadFailure(code);
}

// Loads share the library's last-load code, so they take turns.
std::mutex loadLock;

// The reason kvPlanPreset gives, in the header's words.
std::string whyNotRendered(const ResultHeader& result) {
  switch (result.planReason) {
    case KV_PLAN_NO_PRESET:
      return "render failed (no preset loaded)";
    case KV_PLAN_TEMPO:
      return "render failed (the tempo of the render is 0 or below)";
    case KV_PLAN_NEGATIVE_LENGTH:
      return "render failed (a negative tail, repeat count or added echo delay)";
    case KV_PLAN_TOO_LONG:
      return "render failed (more frames than one buffer holds)";
    default:
      return result.code == KV2WAV_RENDER_FAILED ? "render failed (no buffer for its length)"
                                                 : "render failed";
  }
}

class Handle {
 public:
  Handle() : handle_(createPreset()) {
    if (handle_ == nullptr) {
      throw std::bad_alloc();
    }
  }
  ~Handle() { deletePreset(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  PresetHandle* get() const { return handle_; }

  // Loads a file image; LoadFailure when the library refuses it.
  void load(const std::vector<uint8_t>& bytes) {
    if (kvLoadPresetFromMemory(handle_, bytes.data(), bytes.size()) == 0) {
      const uint32_t code = getLastLoadError(reinterpret_cast<uintptr_t>(handle_));
      throw LoadFailure{code, whyNotLoaded(bytes, code)};
    }
  }

 private:
  PresetHandle* handle_;
};

struct Rendered {
  std::vector<int16_t> samples;
  uint32_t flags = 0;
  int32_t key = 0;
  int32_t tempo = 0;
  int32_t sequenceBars = 0;
  int64_t renderNanoseconds = 0;
};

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

// The library keeps its render state in one engine per process, so renders
// run in children of a small helper process (render_helper.cpp) that starts
// with the first render: each starts from a fresh process's state, and
// renders on different threads run at the same time.
class Helper {
 public:
  // Sends one request; the pipe's write end goes to the child that renders.
  void send(const RequestHeader& header, const std::vector<uint8_t>& image, int pipeFd) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (control_ < 0 || owner_ != ::getpid()) {
        start();
      }
      if (sendRequest(control_, header, pipeFd) && writeAll(control_, image.data(), image.size())) {
        return;
      }
      stop();
    }
    throw RenderFailure{"render failed (the render helper does not answer)"};
  }

  static Helper& instance() {
    static Helper helper;
    return helper;
  }

 private:
  static std::string helperPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Helper::instance), &info) == 0 ||
        info.dli_fname == nullptr) {
      throw RenderFailure{"render failed (the render helper cannot be found)"};
    }
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
           "/kv2wav-render-helper";
  }

  void start() {
    if (owner_ != ::getpid()) {
      // Inherited from the process this one was forked from: not ours to use.
      if (control_ >= 0) {
        ::close(control_);
      }
      control_ = -1;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw RenderFailure{"render failed (no socket for the render helper)"};
    }
    const std::string path = helperPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (failed != 0) {
      ::close(pair[0]);
      throw RenderFailure{"render failed (cannot start " + path + ")"};
    }
    control_ = pair[0];
    owner_ = ::getpid();
    pid_ = pid;
  }

  // The helper ends when its control socket closes.
  void stop() {
    if (control_ >= 0) {
      ::close(control_);
      ::waitpid(pid_, nullptr, WNOHANG);
    }
    control_ = -1;
  }

  std::mutex mutex_;
  int control_ = -1;
  pid_t owner_ = 0;  // the process that started the helper
  pid_t pid_ = 0;
};

class Renderer {
 public:
  Rendered render(const std::vector<uint8_t>& image, int32_t key, int32_t tempo,
                  int32_t sequenceBars, ProgressState* progress) {
    if (image.size() > kMaxImageBytes) {
      throw LoadFailure{2, whyNotLoaded(image, 2)};
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw RenderFailure{"render failed (no pipe for the render)"};
    }
    const RequestHeader header{static_cast<uint32_t>(image.size()), key, tempo, sequenceBars,
                               progress != nullptr ? 1 : 0};
    try {
      Helper::instance().send(header, image, fds[1]);
    } catch (...) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw;
    }
    ::close(fds[1]);

    Rendered out;
    ResultHeader result{};
    bool received = false;
    char tag;
    while (readAll(fds[0], &tag, 1)) {
      if (tag == 'P') {
        int32_t counts[2];
        if (!readAll(fds[0], counts, sizeof counts)) {
          break;
        }
        if (progress != nullptr) {
          progress->report(counts[0], counts[1]);
        }
        continue;
      }
      if (tag == 'R' && readAll(fds[0], &result, sizeof result) && result.sampleCount >= 0) {
        out.samples.resize(static_cast<size_t>(result.sampleCount));
        received = readAll(fds[0], out.samples.data(), out.samples.size() * 2);
      }
      break;
    }
    ::close(fds[0]);
    if (!received) {
      throw RenderFailure{"render failed (the render process ended early)"};
    }
    if (result.outcome == Outcome::loadFailed) {
      throw LoadFailure{result.code, whyNotLoaded(image, result.code)};
    }
    if (result.outcome != Outcome::rendered) {
      throw RenderFailure{whyNotRendered(result)};
    }
    out.flags = result.flags;
    out.key = result.key;
    out.tempo = result.tempo;
    out.sequenceBars = result.sequenceBars;
    out.renderNanoseconds = result.renderNanoseconds;
    return out;
  }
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

py::tuple renderToTuple(Renderer& renderer, const py::bytes& data, int32_t key, int32_t tempo,
                        int32_t sequenceBars, const py::object& progress) {
  const std::vector<uint8_t> image = toVector(data);
  ProgressState state{progress, std::nullopt};
  Rendered out;
  {
    py::gil_scoped_release release;
    out = renderer.render(image, key, tempo, sequenceBars, progress.is_none() ? nullptr : &state);
  }
  if (state.error) {
    throw std::move(*state.error);
  }
  return py::make_tuple(framesArray(std::move(out.samples)), out.flags, out.key, out.tempo,
                        out.sequenceBars, out.renderNanoseconds);
}

// The preset as stored: the tool's file image and JSON form.
class Record {
 public:
  static Record fromBytes(const py::bytes& data) {
    return Record(kv::presetio::decodeImage(toVector(data)));
  }
  static Record fromJson(const std::string& text) {
    return Record(kv::presetio::jsonToImage(kv::presetio::parseJson(text)));
  }

  py::bytes bytes() const { return toBytes(kv::presetio::encodeImage(image_)); }
  std::string json() const {
    std::string text = kv::presetio::formatJson(kv::presetio::imageToJson(image_));
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }
  bool legacy() const { return kv::presetio::isLegacy(image_.version); }

 private:
  explicit Record(PresetImage image) : image_(std::move(image)) {}
  PresetImage image_;
};

void raiseAs(const char* name, const py::tuple& args) {
  const py::object type = py::module_::import("kv2wav._errors").attr(name);
  const py::object error = type(*args);
  PyErr_SetObject(type.ptr(), error.ptr());
}

}  // namespace

PYBIND11_MODULE(_kv2wav, m) {
  m.doc() = "Native part of kv2wav: renders through the library's C API.";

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

  py::class_<Renderer>(m, "Renderer")
      .def(py::init<>())
      .def("render", &renderToTuple, py::arg("image"), py::arg("key"), py::arg("tempo"),
           py::arg("sequence_bars"), py::arg("progress"));

  py::class_<Record>(m, "Record")
      .def_static("from_bytes", &Record::fromBytes)
      .def_static("from_json", &Record::fromJson)
      .def("to_bytes", &Record::bytes)
      .def("to_json", &Record::json)
      .def_property_readonly("legacy", &Record::legacy);

  m.def("check_load", [](const py::bytes& data) {
    const std::vector<uint8_t> image = toVector(data);
    py::gil_scoped_release release;
    Handle handle;
    std::lock_guard<std::mutex> lock(loadLock);
    handle.load(image);
  });
}
