// kv2wav-render-helper: renders for the Python module, each request in a
// child forked from this small process, which never renders itself, so every
// render starts from the library's state in a fresh process, and renders of
// different threads run at the same time. It ends when the module closes the
// control socket (its standard input).
#include <sys/wait.h>

#include <chrono>
#include <csignal>

#include "render_protocol.h"

namespace {

using namespace kv::python;

int32_t sendProgress(void* userData, int32_t done, int32_t total) {
  const int fd = *static_cast<int*>(userData);
  char record[1 + 2 * sizeof(int32_t)] = {'P'};
  std::memcpy(record + 1, &done, sizeof done);
  std::memcpy(record + 1 + sizeof done, &total, sizeof total);
  writeAll(fd, record, sizeof record);
  return 0;
}

[[noreturn]] void renderRequest(const RequestHeader& in, const std::vector<uint8_t>& image,
                                int fd) {
  ResultHeader out{};
  PresetHandle* handle = createPreset();
  RenderRequest request{};
  request.key = in.key;
  request.tempo = in.tempo;
  request.sequenceBars = in.sequenceBars;
  if (in.progress != 0) {
    request.progress = sendProgress;
    request.userData = &fd;
  }
  bool samples = false;
  if (handle == nullptr || kvLoadPresetFromMemory(handle, image.data(), image.size()) == 0) {
    out.outcome = Outcome::loadFailed;
    out.code = handle == nullptr ? 0 : getLastLoadError(reinterpret_cast<uintptr_t>(handle));
  } else {
    const auto start = std::chrono::steady_clock::now();
    const int32_t ok = genPreset(handle, &request);
    out.renderNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    out.code = getLastLoadError(reinterpret_cast<uintptr_t>(handle));
    if (ok == 0) {
      RenderRequest asked{};
      asked.key = in.key;
      asked.tempo = in.tempo;
      asked.sequenceBars = in.sequenceBars;
      kvPlanPreset(handle, &asked, nullptr, &out.planReason);
    }
    samples = ok != 0 && request.sampleCount > 0 && request.samples != nullptr;
    out.outcome = ok != 0 && (samples || request.sampleCount == 0) ? Outcome::rendered
                                                                   : Outcome::renderFailed;
    out.flags = request.flags;
    out.key = request.key;
    out.tempo = request.tempo;
    out.sequenceBars = request.sequenceBars;
    out.sampleCount = samples ? request.sampleCount : 0;
  }
  const char tag = 'R';
  const bool sent =
      writeAll(fd, &tag, 1) && writeAll(fd, &out, sizeof out) &&
      (!samples || writeAll(fd, request.samples, static_cast<size_t>(request.sampleCount) * 2));
  _exit(sent ? 0 : 1);
}

}  // namespace

int main() {
  // Children are reaped by the system; a closed pipe is an error, not a signal.
  std::signal(SIGCHLD, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const int control = 0;
  RequestHeader header{};
  int fd;
  while ((fd = receiveRequest(control, header)) >= 0) {
    std::vector<uint8_t> image(header.imageSize <= kMaxImageBytes ? header.imageSize : 0);
    if (header.imageSize > kMaxImageBytes || !readAll(control, image.data(), image.size())) {
      ::close(fd);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(control);
      renderRequest(header, image, fd);
    }
    ::close(fd);
  }
  return 0;
}
