#include "measure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "measurement.h"
#include "preset_io.h"
#include "render_plan.h"
#include "silence.h"

namespace kv::tool {

namespace {

bool sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Renders and measures in the calling process; "M json" or "E reason".
std::string measureHere(const std::string& preset, const MeasureSettings& settings) {
  try {
    const std::vector<uint8_t> bytes = readPresetInput(preset, settings.extras).loaded();
    struct Handle {
      PresetHandle* h = createPreset();
      ~Handle() { deletePreset(h); }
    } handle;
    std::string why;
    if (handle.h == nullptr) {
      return "E out of memory";
    }
    if (loadPresetBytes(handle.h, bytes, why) == 0) {
      return "E " + why;
    }
    RenderRequest request{};
    request.key = settings.key;
    request.tempo = settings.tempo;
    request.sequenceBars = settings.singleNote ? 0 : 1;
    if (settings.extras.maxSeconds) {
      const std::string over =
          overLimit(planRender(handle.h, request), *settings.extras.maxSeconds);
      if (!over.empty()) {
        return "E " + over;
      }
    }
    if (genPreset(handle.h, &request) == 0 || request.sampleCount < 0) {
      return "E render failed";
    }
    Json m = Json::object();
    m["file"] = preset;
    m["key"] = request.key;
    m["tempo"] = request.tempo;
    m.update(measureBuffer(request.samples, static_cast<size_t>(request.sampleCount) / 2));
    return "M " + m.dump();
  } catch (const std::exception& e) {
    return std::string("E ") + e.what();
  }
}

// The library keeps a little state from one render to the next: each
// preset is measured in a process of its own, as a fresh host renders it.
std::string measureApart(const std::string& preset, const MeasureSettings& settings) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return std::string("E cannot start a render (") + std::strerror(errno) + ")";
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::string("E cannot start a render (") + std::strerror(errno) + ")";
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    _exit(sendAll(fds[1], measureHere(preset, settings)) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (reply.size() < 2) {
    return WIFSIGNALED(status)
               ? "E render crashed (signal " + std::to_string(WTERMSIG(status)) + ")"
               : "E render ended without a result";
  }
  return reply;
}

}  // namespace

int measure(const MeasureSettings& settings) {
  bool failed = false;
  for (const std::string& preset : settings.presets) {
    const std::string reply = measureApart(preset, settings);
    if (reply[0] != 'M') {
      std::fprintf(stderr, "kv2wav: %s: %s\n", preset.c_str(), reply.c_str() + 2);
      failed = true;
      continue;
    }
    const Json m = Json::parse(reply.substr(2));
    for (std::string w : measurementWarnings(m)) {
      if (w == "renders silence") {
        const std::string why = silenceWarning(preset, m.value("legacy", false));
        w = why.empty() ? w : why;
      }
      std::fprintf(stderr, "kv2wav: %s: warning: %s\n", preset.c_str(), w.c_str());
    }
    const std::string text = settings.json ? m.dump() + "\n" : describeMeasurement(preset, m);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      std::fprintf(stderr, "kv2wav: standard output cannot be written\n");
      return 1;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace kv::tool
