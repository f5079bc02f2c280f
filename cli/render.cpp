#include "render.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "kv2wav.h"
#include "manifest.h"
#include "names.h"
#include "preset_io.h"
#include "render_plan.h"

namespace kv::tool {

namespace {

constexpr int kSampleRate = 44100;

struct Job {
  std::string preset;
  std::string output;     // final name; "-" for standard output
  std::string temporary;  // written first, renamed on success
};

std::string errorText() {
  return std::strerror(errno);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string stem(const std::string& path) {
  const std::string name = baseName(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// --- worker side ----------------------------------------------------------

// Reports travel to the parent as lines: "P done total", "S summary" or
// "E reason".
struct Reporter {
  int fd;
  int lastPercent = -1;

  void send(const std::string& line) const {
    std::string text = line + "\n";
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, at, left);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return;
      }
      at += n;
      left -= static_cast<size_t>(n);
    }
  }
};

int32_t KV2WAV_CALL onProgress(void* userData, int32_t done, int32_t total) {
  auto& reporter = *static_cast<Reporter*>(userData);
  const int percent = total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 100;
  if (percent != reporter.lastPercent) {
    reporter.lastPercent = percent;
    reporter.send("P " + std::to_string(done) + " " + std::to_string(total));
  }
  return 0;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

void writeOutput(const Job& job, const std::vector<uint8_t>& bytes) {
  if (job.output == "-") {
    if (!writeAll(STDOUT_FILENO, bytes)) {
      throw std::runtime_error("cannot write to standard output (" + errorText() + ")");
    }
    return;
  }
  const int fd = ::open(job.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + job.temporary + " (" + errorText() + ")");
  }
  const bool written = writeAll(fd, bytes);
  const std::string writeError = errorText();
  if (::close(fd) != 0 || !written) {
    ::unlink(job.temporary.c_str());
    throw std::runtime_error("cannot write " + job.output + " (" + writeError + ")");
  }
  if (std::rename(job.temporary.c_str(), job.output.c_str()) != 0) {
    const std::string renameError = errorText();
    ::unlink(job.temporary.c_str());
    throw std::runtime_error("cannot write " + job.output + " (" + renameError + ")");
  }
}

std::string peakText(const uint32_t* frames, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  int peak = 0;
  for (size_t i = 0; i < count * 2; ++i) {
    const int s = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    peak = std::max(peak, s < 0 ? -s : s);
  }
  if (peak == 0) {
    return "-inf dBFS";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak / 32768.0));
  return text;
}

std::string durationText(size_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / kSampleRate);
  return text;
}

// The library's code says what failed; the header read here adds the
// details (the version found, the length), in the words `preset show` uses.
std::string whyNotLoaded(const std::string& path, PresetHandle* handle) {
  const uint32_t code = getLastLoadError(reinterpret_cast<uintptr_t>(handle));
  try {
    decodeImage(readFileBytes(path));
  } catch (const InputError& e) {
    return e.what();
  }
  return loadFailure(code);
}

// Renders one preset; a summary on success, throws with the reason.
std::string renderOne(const Job& job, const RenderSettings& settings, Reporter& reporter) {
  struct Handle {
    PresetHandle* h = createPreset();
    ~Handle() { deletePreset(h); }
  } handle;
  if (handle.h == nullptr) {
    throw std::runtime_error("out of memory");
  }
  const PresetInput input = readPresetInput(job.preset, settings.extras);
  std::string why;
  if (input.edited ? loadPresetBytes(handle.h, *input.edited, why) == 0
                   : loadPreset(handle.h, job.preset.c_str()) == 0) {
    throw std::runtime_error(input.edited ? why : whyNotLoaded(job.preset, handle.h));
  }
  RenderRequest request{};
  request.key = settings.key;
  request.tempo = settings.tempo;
  request.sequenceBars = settings.singleNote ? 0 : 1;
  request.progress = onProgress;
  request.userData = &reporter;
  if (settings.extras.maxSeconds) {
    const std::string over = overLimit(planRender(handle.h, request), *settings.extras.maxSeconds);
    if (!over.empty()) {
      throw std::runtime_error(over);
    }
  }
  if (genPreset(handle.h, &request) == 0) {
    const uint32_t code = getLastLoadError(reinterpret_cast<uintptr_t>(handle.h));
    throw std::runtime_error(code == KV2WAV_RENDER_FAILED
                                 ? "render failed (no buffer for its length)"
                                 : "render failed");
  }
  if (request.sampleCount < 0 || (request.sampleCount > 0 && request.samples == nullptr)) {
    throw std::runtime_error("render failed (the library returned no samples)");
  }
  const size_t frames = static_cast<size_t>(request.sampleCount) / 2;
  const AudioFormat format = settings.format.value_or(AudioFormat::wav);
  std::string processing;
  const std::vector<uint8_t> audio = encodeRender(request.samples, frames, format, settings.extras,
                                                  presetTags(input.loaded()), processing);
  writeOutput(job, audio);
  if (!settings.extras.manifest.empty()) {
    reporter.send("M " + manifestRecord(settings, job.preset, job.output, input, request, audio));
  }
  if (settings.extras.hash && job.output != "-") {
    const std::string line = hashLine(request.samples, frames, job.preset) + "\n";
    writeAll(STDOUT_FILENO, std::vector<uint8_t>(line.begin(), line.end()));
  }

  std::string bars = request.sequenceBars < 0    ? "single note"
                     : request.sequenceBars == 0 ? "single note (--single-note)"
                     : request.sequenceBars == 1 ? "1 bar"
                                                 : std::to_string(request.sequenceBars) + " bars";
  std::string summary = job.preset + " -> " + (job.output == "-" ? "stdout" : job.output) + ": " +
                        std::to_string(frames) + " frames, " + durationText(frames) + ", peak " +
                        peakText(request.samples, frames) + ", key " + noteName(request.key) +
                        " (" + std::to_string(request.key) + "), tempo " +
                        (request.tempo >= 0 ? std::to_string(request.tempo) : "unknown") + ", " +
                        bars;
  summary += processing;
  if (settings.extras.hash && job.output == "-") {
    summary += "; " + hashLine(request.samples, frames, job.preset);
  }
  if ((request.flags & KV2WAV_FLAG_LEGACY) != 0) {
    summary += "; older file version, rendered by the legacy stand-in";
  }
  return summary;
}

[[noreturn]] void runWorker(const Job& job, const RenderSettings& settings, int fd) {
  // A reader that goes away (`| head`) is an error to report, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  Reporter reporter{fd};
  int status = 0;
  try {
    reporter.send("S " + renderOne(job, settings, reporter));
  } catch (const std::exception& e) {
    reporter.send(std::string("E ") + e.what());
    status = 1;
  }
  ::close(fd);
  _exit(status);
}

// --- parent side ----------------------------------------------------------

struct Worker {
  size_t job;
  pid_t pid;
  int fd;
  std::string pending;  // a line not yet complete
  double fraction = 0;  // progress of this render
  bool reported = false;
  std::string record;  // the manifest's line
};

class Progress {
 public:
  Progress(bool shown, size_t total) : shown_(shown), total_(total) {}

  void clear() {
    if (drawn_) {
      std::fputs("\r\033[K", stderr);
      drawn_ = false;
    }
  }
  void draw(const std::map<int, Worker>& running, size_t finished, bool force) {
    if (!shown_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(50)) {
      return;
    }
    last_ = now;
    double done = static_cast<double>(finished);
    for (const auto& [fd, w] : running) {
      done += w.fraction;
    }
    const double share = total_ == 0 ? 1.0 : done / static_cast<double>(total_);
    constexpr int kWidth = 32;
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r\033[Krendering [%s] %3d%%  %zu/%zu", bar.c_str(),
                 static_cast<int>(share * 100), finished, total_);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  bool shown_;
  size_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

// Output names for every preset; std::runtime_error for settings that
// cannot work (several presets to one file, two presets to one name).
std::vector<Job> planJobs(const RenderSettings& settings) {
  const std::string ext = extension(settings.format.value_or(AudioFormat::wav));
  const bool several = settings.presets.size() > 1;
  std::vector<Job> jobs;
  if (settings.output == "-") {
    if (several) {
      throw std::runtime_error("-o - takes a single preset");
    }
    jobs.push_back({settings.presets[0], "-", ""});
    return jobs;
  }
  const bool toFolder = several || settings.output.empty() || isDirectory(settings.output);
  std::set<std::string> names;
  for (size_t i = 0; i < settings.presets.size(); ++i) {
    const std::string& preset = settings.presets[i];
    const std::string output =
        toFolder ? joinPath(settings.output.empty() ? "" : settings.output, stem(preset) + ext)
                 : settings.output;
    if (!names.insert(output).second) {
      throw std::runtime_error("two presets would both be written to " + output);
    }
    std::string hidden = ".";
    hidden += baseName(output);
    for (const std::string& part : {std::to_string(::getpid()), std::to_string(i)}) {
      hidden += '.';
      hidden += part;
    }
    hidden += ".part";
    const std::string temporary = joinPath(folderOf(output), hidden);
    jobs.push_back({preset, output, temporary});
  }
  if (toFolder && !settings.output.empty() && !isDirectory(settings.output) &&
      ::mkdir(settings.output.c_str(), 0777) != 0) {
    throw std::runtime_error("cannot create the folder " + settings.output + " (" + errorText() +
                             ")");
  }
  return jobs;
}

void handleLine(Worker& w, const std::string& line, const std::vector<Job>& jobs,
                const RenderSettings& settings, Progress& progress, bool& failed) {
  if (line.size() < 2) {
    return;
  }
  const std::string text = line.substr(2);
  if (line[0] == 'P') {
    long long done = 0, total = 0;
    if (std::sscanf(text.c_str(), "%lld %lld", &done, &total) == 2 && total > 0) {
      w.fraction = static_cast<double>(done) / static_cast<double>(total);
    }
  } else if (line[0] == 'S') {
    w.reported = true;
    if (!settings.quiet) {
      progress.clear();
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  } else if (line[0] == 'M') {
    w.record = text;
  } else if (line[0] == 'E') {
    w.reported = true;
    failed = true;
    progress.clear();
    std::fprintf(stderr, "kv2wav: %s: %s\n", jobs[w.job].preset.c_str(), text.c_str());
  }
}

}  // namespace

int render(const RenderSettings& given) {
  RenderSettings settings = given;
  if (!settings.format && settings.presets.size() == 1 && !settings.output.empty() &&
      settings.output != "-" && !isDirectory(settings.output)) {
    settings.format = formatFromPath(settings.output);
  }
  const std::string problem =
      outputProblem(settings.format.value_or(AudioFormat::wav), settings.extras.output);
  if (!problem.empty()) {
    std::fprintf(stderr, "kv2wav: %s\n", problem.c_str());
    return 2;
  }
  std::vector<Job> jobs;
  try {
    jobs = planJobs(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kv2wav: %s\n", e.what());
    return 1;
  }
  Progress progress(!settings.quiet && ::isatty(STDERR_FILENO) != 0, jobs.size());
  std::map<int, Worker> running;
  std::map<size_t, std::string> records;  // manifest lines by job
  size_t next = 0;
  size_t finished = 0;
  bool failed = false;
  const size_t most = static_cast<size_t>(std::max(settings.jobs, 1));

  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < most) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot start a worker (" + errorText() + ")");
      }
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid < 0) {
        throw std::runtime_error("cannot start a worker (" + errorText() + ")");
      }
      if (pid == 0) {
        ::close(fds[0]);
        runWorker(jobs[next], settings, fds[1]);
      }
      ::close(fds[1]);
      running.emplace(fds[0], Worker{next, pid, fds[0], {}, 0, false, {}});
      ++next;
    }
    progress.draw(running, finished, false);

    std::vector<pollfd> polls;
    for (const auto& [fd, w] : running) {
      polls.push_back({fd, POLLIN, 0});
    }
    if (::poll(polls.data(), polls.size(), 200) < 0 && errno != EINTR) {
      throw std::runtime_error("cannot watch the workers (" + errorText() + ")");
    }
    for (const pollfd& p : polls) {
      if (p.revents == 0) {
        continue;
      }
      Worker& w = running.at(p.fd);
      char buffer[4096];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n > 0) {
        w.pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = w.pending.find('\n')) != std::string::npos) {
          handleLine(w, w.pending.substr(0, end), jobs, settings, progress, failed);
          w.pending.erase(0, end + 1);
        }
        continue;
      }
      ::close(p.fd);
      int status = 0;
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      const Job& job = jobs[w.job];
      if (!w.reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!job.temporary.empty()) {
          ::unlink(job.temporary.c_str());
        }
      }
      if (!w.reported) {
        failed = true;
        progress.clear();
        const std::string how =
            WIFSIGNALED(status) ? "render crashed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                : "render ended without a result";
        std::fprintf(stderr, "kv2wav: %s: %s\n", job.preset.c_str(), how.c_str());
      }
      if (!w.record.empty()) {
        records[w.job] = w.record;
      }
      running.erase(p.fd);
      ++finished;
    }
  }
  progress.clear();
  if (!settings.extras.manifest.empty()) {
    try {
      writeManifest(settings.extras.manifest, records);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kv2wav: %s: %s\n", settings.extras.manifest.c_str(), e.what());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace kv::tool
