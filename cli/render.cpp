#include "render.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "kv2wav.h"
#include "manifest.h"
#include "names.h"
#include "output_file.h"
#include "preset_io.h"
#include "progress.h"
#include "render_plan.h"
#include "silence.h"

namespace kv::tool {

namespace {

constexpr int kSampleRate = 44100;
constexpr int64_t kFrameLimit = 0x1FFFFFFF;

struct Job {
  std::string preset;
  OutputTarget target;
  AudioFormat format = AudioFormat::wav;
  bool skip = false;  // --no-clobber and the target exists
};

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& path) {
  const std::string name = baseName(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// --- one render -------------------------------------------------------------

// What a render tells the tool as it goes.
class Reporter {
 public:
  virtual void progress(bool writing, int64_t done, int64_t total) = 0;
  // Returns when a render of `frames` may fill its buffer: the renders that
  // do so at once fit the memory budget.
  virtual void admit(int64_t frames) = 0;
  virtual void summary(const std::string& text) = 0;
  virtual void warning(const std::string& text) = 0;
  // The manifest's line for this render.
  virtual void record(const std::string& line) = 0;
};

struct ProgressContext {
  Reporter* reporter;
  int lastPercent = -1;
  bool admitted = false;
};

// The first call comes after the first block, when the library has taken
// its buffer but not yet filled it (untouched pages cost no memory).
int32_t KV2WAV_CALL onProgress(void* userData, int32_t done, int32_t total) {
  auto& context = *static_cast<ProgressContext*>(userData);
  if (!context.admitted) {
    context.admitted = true;
    context.reporter->admit(total);
  }
  const int percent = total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 100;
  if (percent != context.lastPercent) {
    context.lastPercent = percent;
    context.reporter->progress(false, done, total);
  }
  return 0;
}

int peakOf(const uint32_t* frames, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  int peak = 0;
  for (size_t i = 0; i < count * 2; ++i) {
    const int s = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    peak = std::max(peak, s < 0 ? -s : s);
  }
  return peak;
}

std::string peakText(int peak) {
  if (peak == 0) {
    return "-inf dBFS";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak / 32768.0));
  return text;
}

std::string durationText(int64_t frames) {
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

// Why a render of a loaded preset failed, from the record's length fields
// and the request.
std::string whyNotRendered(const std::string& path, const RenderSettings& settings) {
  Preset p;
  if (p.loadFromFile(path.c_str()) != kLoadOk) {
    return "render failed";
  }
  const int tempo = settings.tempo >= 0 ? static_cast<int16_t>(settings.tempo) : p.tempo;
  if (tempo <= 0) {
    return "render failed: the preset's tempo " + std::to_string(tempo) +
           " is out of range (1 to 32767)";
  }
  int64_t tail = p.tailTicks;
  if ((p.renderOptions & kRenderAddDelay) != 0) {
    tail += p.effects.fxDelay;
  }
  if ((p.renderOptions & kRenderReleasePass) != 0) {
    tail += 2000;
  }
  if (tail < 0) {
    return "render failed: tailTicks " + std::to_string(p.tailTicks) +
           " is negative (the tail comes to " + std::to_string(tail) + " ticks)";
  }
  if (p.repeatCount < 0) {
    return "render failed: repeatCount " + std::to_string(p.repeatCount) + " is negative";
  }
  char limit[96];
  std::snprintf(limit, sizeof limit, "longer than the %lld-frame limit (%.0f s)",
                static_cast<long long>(kFrameLimit),
                static_cast<double>(kFrameLimit) / kSampleRate);
  // Within the limit a render fails only for want of its buffer; when the
  // largest buffer can be had now, that was not it.
  const size_t largest = static_cast<size_t>(kFrameLimit) * 4;
  void* room = ::mmap(nullptr, largest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  const bool memoryFree = room != MAP_FAILED;
  if (memoryFree) {
    ::munmap(room, largest);
  }
  return std::string("render failed: ") +
         (memoryFree ? limit : "no memory for its buffer (or " + std::string(limit) + ")");
}

void warnIfSilent(const Job& job, const RenderRequest& request, int peak, Reporter& reporter) {
  const bool legacy = (request.flags & KV2WAV_FLAG_LEGACY) != 0;
  if (legacy || peak == 0) {
    const std::string warning = silenceWarning(job.preset, legacy);
    reporter.warning(warning.empty() ? "renders silence" : warning);
  }
}

// Renders one preset and writes its file. Throws std::runtime_error with
// the reason; BrokenPipe when standard output's reader went away.
void renderOne(const Job& job, const RenderSettings& settings, Reporter& reporter) {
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
  ProgressContext context{&reporter};
  RenderRequest request{};
  request.key = settings.key;
  request.tempo = settings.tempo;
  request.sequenceBars = settings.singleNote ? 0 : 1;
  request.progress = onProgress;
  request.userData = &context;
  if (settings.extras.maxSeconds) {
    const std::string over = overLimit(planRender(handle.h, request), *settings.extras.maxSeconds);
    if (!over.empty()) {
      throw std::runtime_error(over);
    }
  }
  if (genPreset(handle.h, &request) == 0) {
    throw std::runtime_error(whyNotRendered(job.preset, settings));
  }
  if (request.sampleCount < 0 || (request.sampleCount > 0 && request.samples == nullptr)) {
    throw std::runtime_error("render failed (the library returned no samples)");
  }
  const auto frames = static_cast<size_t>(request.sampleCount) / 2;
  const int peak = peakOf(request.samples, frames);
  warnIfSilent(job, request, peak, reporter);

  OutputFile out(job.target);
  const auto total = static_cast<int64_t>(frames);
  reporter.progress(true, 0, total);
  const AudioTags tags = job.format == AudioFormat::raw ? AudioTags{} : presetTags(input.loaded());
  std::string processing;
  std::vector<uint8_t> audio;
  if (settings.extras.output.any() || !settings.extras.manifest.empty()) {
    // Processed samples, or a file whose hash goes in the manifest: made in memory.
    audio = encodeRender(request.samples, frames, job.format, settings.extras, tags, processing);
    out.write(audio.data(), audio.size());
  } else {
    writeAudio(out, request.samples, frames, job.format, tags,
               [&](size_t done) { reporter.progress(true, static_cast<int64_t>(done), total); });
  }
  if (!out.commit(settings.noClobber)) {
    reporter.summary(job.preset + " -> " + job.target.name +
                     ": skipped, the file appeared while rendering (--no-clobber)");
    return;
  }
  if (!settings.extras.manifest.empty()) {
    reporter.record(manifestRecord(settings, job.preset, job.target.name, input, request, audio));
  }
  if (settings.extras.hash && job.target.name != "-") {
    const std::string line = hashLine(request.samples, frames, job.preset) + "\n";
    writeAll(STDOUT_FILENO, line.data(), line.size());
  }

  const std::string bars = request.sequenceBars < 0    ? "single note"
                           : request.sequenceBars == 0 ? "single note (--single-note)"
                           : request.sequenceBars == 1
                               ? "1 bar"
                               : std::to_string(request.sequenceBars) + " bars";
  std::string summary =
      job.preset + " -> " + (job.target.name == "-" ? "stdout" : job.target.name) + ": " +
      std::to_string(frames) + " frames, " + durationText(total) + ", peak " + peakText(peak) +
      ", key " + keyText(request.key) + ", tempo " +
      (request.tempo >= 0 ? std::to_string(request.tempo) : "unknown") + ", " + bars;
  summary += processing;
  if (settings.extras.hash && job.target.name == "-") {
    summary += "; " + hashLine(request.samples, frames, job.preset);
  }
  if ((request.flags & KV2WAV_FLAG_LEGACY) != 0) {
    summary += "; older file version, rendered by the legacy stand-in";
  }
  reporter.summary(summary);
}

// --- worker processes -------------------------------------------------------

// Reports travel to the parent as lines: "P done total" rendering, "W done
// total" writing, "T frames" asking to go on, "S summary", "N warning",
// "M manifest line", "E reason", "Q" for a broken pipe. The parent answers
// "T" with one byte.
class PipeReporter : public Reporter {
 public:
  PipeReporter(int fd, int grantFd) : fd_(fd), grantFd_(grantFd) {}
  void progress(bool writing, int64_t done, int64_t total) override {
    send(std::string(writing ? "W " : "P ") + std::to_string(done) + " " + std::to_string(total));
  }
  void admit(int64_t frames) override {
    send("T " + std::to_string(frames));
    char go;
    ssize_t n;
    while ((n = ::read(grantFd_, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) {
      _exit(1);  // the tool is gone
    }
  }
  void summary(const std::string& text) override { send("S " + text); }
  void warning(const std::string& text) override { send("N " + text); }
  void record(const std::string& line) override { send("M " + line); }
  void error(const std::string& text) { send("E " + text); }
  void brokenPipe() { send("Q"); }

 private:
  void send(const std::string& line) const {
    const std::string text = line + "\n";
    writeAll(fd_, text.data(), text.size());
  }
  int fd_;
  int grantFd_;
};

[[noreturn]] void runWorker(const Job& job, const RenderSettings& settings, int fd, int grantFd) {
  PipeReporter reporter(fd, grantFd);
  int status = 0;
  try {
    renderOne(job, settings, reporter);
  } catch (const BrokenPipe&) {
    reporter.brokenPipe();
    status = 1;
  } catch (const std::exception& e) {
    reporter.error(e.what());
    status = 1;
  }
  ::close(fd);
  _exit(status);
}

struct Worker {
  size_t job;
  pid_t pid;
  int grantFd;
  std::string pending;  // a line not yet complete
  Activity activity;
  bool reported = false;
  std::string record;  // the manifest's line
  int64_t bytes = -1;  // of its buffer, once the render has asked to go on
  bool granted = false;
};

// Workers the signal handlers stop: pids, 0 for a free entry.
std::unique_ptr<std::atomic<pid_t>[]> workerPids;
size_t workerSlots = 0;

// Async-signal-safe: kills every worker and waits for it, so that none
// writes after the tool is gone.
void stopWorkers() {
  for (size_t i = 0; i < workerSlots; ++i) {
    const pid_t pid = workerPids[i].load();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
    }
  }
  for (size_t i = 0; i < workerSlots; ++i) {
    const pid_t pid = workerPids[i].exchange(0);
    if (pid > 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

class Blocked {
 public:
  Blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&set, s);
    }
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~Blocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  sigset_t old_;
};

// Starts the worker of one job; false with errno when the system refuses.
bool startWorker(const std::vector<Job>& jobs, size_t next, const RenderSettings& settings,
                 size_t slot, std::map<int, Worker>& running) {
  int fds[2];
  int grant[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  if (::pipe2(grant, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return false;
  }
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const Blocked blocked;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {fds[0], fds[1], grant[0], grant[1]}) {
      ::close(fd);
    }
    errno = error;
    return false;
  }
  if (pid == 0) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      std::signal(s, SIG_DFL);
      sigaddset(&set, s);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // A reader that goes away (`| head`) is reported, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      _exit(1);
    }
    for (const auto& [fd, w] : running) {
      ::close(fd);
      ::close(w.grantFd);
    }
    ::close(fds[0]);
    ::close(grant[1]);
    runWorker(jobs[next], settings, fds[1], grant[0]);
  }
  workerPids[slot] = pid;
  ::close(fds[1]);
  ::close(grant[0]);
  Worker w{next, pid, grant[1], {}, {baseName(jobs[next].preset), 0, false}, false, {}};
  running.emplace(fds[0], std::move(w));
  return true;
}

// --- planning ---------------------------------------------------------------

std::optional<FileId> idOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

std::string comparable(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

// InputError when the target is one of the inputs.
void refuseInputs(const OutputTarget& target, const RenderSettings& settings) {
  for (const std::string& preset : settings.presets) {
    const std::optional<FileId> input = idOf(preset);
    if (input && target.exists && target.id == *input) {
      throw InputError(target.name == "-"
                           ? "standard output is the input " + preset + "; nothing rendered"
                           : target.name + " is the input " + preset +
                                 "; it is not written over, nothing rendered");
    }
  }
}

AudioFormat formatFor(const RenderSettings& settings, const std::string& file) {
  const std::string ext = extensionOf(file);
  const std::optional<AudioFormat> named = formatFromExtension(ext);
  if (!ext.empty() && !named && !settings.format) {
    throw UsageError(file + ": the extension ." + ext + " names no format the tool writes (" +
                     knownExtensions() + "); give --format to write it anyway");
  }
  if (named && settings.format && *named != *settings.format && !settings.forceFormat) {
    throw UsageError(file + ": --format " + std::string(extension(*settings.format)).substr(1) +
                     " disagrees with the extension ." + ext +
                     " (--force-format writes it anyway)");
  }
  return settings.format.value_or(named.value_or(AudioFormat::wav));
}

// Output names and formats for every preset; UsageError for settings that
// cannot work, InputError when an output would replace an input.
std::vector<Job> planJobs(const RenderSettings& settings) {
  const bool several = settings.presets.size() > 1;
  std::vector<Job> jobs;
  if (settings.output == "-") {
    if (several) {
      throw UsageError("-o - takes a single preset");
    }
    jobs.push_back({settings.presets[0], planTarget("-", "0"),
                    settings.format.value_or(AudioFormat::wav), false});
    refuseInputs(jobs.back().target, settings);
  } else {
    const std::string& out = settings.output;
    const bool toFolder = several || out.empty() || out.back() == '/' || isDirectory(out);
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < settings.presets.size(); ++i) {
      const std::string& preset = settings.presets[i];
      if (!toFolder) {
        refuseInputs(planTarget(out, std::to_string(i)), settings);
      }
      const AudioFormat format =
          toFolder ? settings.format.value_or(AudioFormat::wav) : formatFor(settings, out);
      const std::string name = toFolder ? joinPath(out, stem(preset) + extension(format)) : out;
      Job job{preset, planTarget(name, std::to_string(i)), format, false};
      refuseInputs(job.target, settings);
      const auto [at, added] = byName.emplace(comparable(job.target.path), i);
      if (!added) {
        throw UsageError(settings.presets[at->second] + " and " + preset +
                         " would both be written to " + name);
      }
      jobs.push_back(std::move(job));
    }
    if (toFolder && !out.empty() && !isDirectory(out)) {
      std::error_code error;
      std::filesystem::create_directories(out, error);
      if (error) {
        throw std::runtime_error("cannot create the folder " + out + " (" + error.message() + ")");
      }
    }
  }
  for (Job& job : jobs) {
    job.skip = settings.noClobber && job.target.exists && job.target.name != "-";
  }
  return jobs;
}

void handleLine(Worker& w, const std::string& line, const std::vector<Job>& jobs,
                const RenderSettings& settings, ProgressBar& bar, bool& failed, bool& brokenPipe) {
  if (line.empty()) {
    return;
  }
  const std::string text = line.size() > 2 ? line.substr(2) : "";
  const std::string& preset = jobs[w.job].preset;
  switch (line[0]) {
    case 'P':
    case 'W': {
      long long done = 0, total = 0;
      if (std::sscanf(text.c_str(), "%lld %lld", &done, &total) == 2 && total > 0) {
        const double f = static_cast<double>(done) / static_cast<double>(total);
        w.activity.writing = line[0] == 'W';
        w.activity.fraction = w.activity.writing ? 0.9 + 0.1 * f : 0.9 * f;
      }
      break;
    }
    case 'T': {
      long long frames = 0;
      if (std::sscanf(text.c_str(), "%lld", &frames) == 1 && frames >= 0) {
        w.bytes = frames * 4;
      }
      break;
    }
    case 'S':
      w.reported = true;
      if (!settings.quiet) {
        bar.clear();
        std::fprintf(stderr, "%s\n", text.c_str());
      }
      break;
    case 'M':
      w.record = text;
      break;
    case 'N':
      bar.clear();
      std::fprintf(stderr, "kv2wav: %s: warning: %s\n", preset.c_str(), text.c_str());
      break;
    case 'Q':
      w.reported = true;
      brokenPipe = true;
      break;
    case 'E':
      w.reported = true;
      failed = true;
      bar.clear();
      std::fprintf(stderr, "kv2wav: %s: %s\n", preset.c_str(), text.c_str());
      break;
    default:
      break;
  }
}

// Lets waiting renders go on, in the order of the presets, while their
// buffers fit the budget beside those already filling theirs; a render
// larger than the budget goes on alone.
void admitRenders(std::map<int, Worker>& running, int64_t budget, int64_t& held) {
  std::vector<Worker*> order;
  for (auto& [fd, w] : running) {
    order.push_back(&w);
  }
  std::sort(order.begin(), order.end(),
            [](const Worker* a, const Worker* b) { return a->job < b->job; });
  for (Worker* w : order) {
    if (w->granted) {
      continue;
    }
    if (w->bytes < 0 || (held > 0 && w->bytes > budget - held)) {
      return;
    }
    const char go = 'g';
    writeAll(w->grantFd, &go, 1);
    w->granted = true;
    held += w->bytes;
  }
}

}  // namespace

int64_t defaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size / 2 : int64_t{1} << 31;
}

std::optional<int64_t> parseMemorySize(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
    ++end;
  }
  if (end == 0 || end > 15) {
    return std::nullopt;
  }
  int64_t value = std::stoll(text.substr(0, end));
  std::string unit = text.substr(end);
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr const char* kUnits[] = {"", "K", "M", "G", "T"};
  for (int shift = 0; shift < 5; ++shift) {
    const std::string u = kUnits[shift];
    if (unit == u || (!u.empty() && (unit == u + "B" || unit == u + "IB"))) {
      if (value > (int64_t{1} << (62 - 10 * shift))) {
        return std::nullopt;
      }
      return value << (10 * shift);
    }
  }
  return std::nullopt;
}

int render(const RenderSettings& settings) {
  const std::vector<Job> jobs = planJobs(settings);
  for (const Job& job : jobs) {
    const std::string problem = outputProblem(job.format, settings.extras.output);
    if (!problem.empty()) {
      throw UsageError(problem);
    }
  }
  std::optional<OutputTarget> manifest;
  if (!settings.extras.manifest.empty()) {
    manifest = planTarget(settings.extras.manifest, "manifest");
    refuseInputs(*manifest, settings);
    for (const Job& job : jobs) {
      if (comparable(job.target.path) == comparable(manifest->path)) {
        throw UsageError(job.preset + " and the manifest would both be written to " +
                         manifest->name);
      }
    }
  }
  std::vector<std::string> temporaries;
  for (const Job& job : jobs) {
    if (!job.target.temporary.empty()) {
      temporaries.push_back(job.target.temporary);
    }
  }
  if (manifest && !manifest->temporary.empty()) {
    temporaries.push_back(manifest->temporary);
  }
  const size_t most = std::min(static_cast<size_t>(std::max(settings.jobs, 1)), jobs.size());
  workerPids = std::make_unique<std::atomic<pid_t>[]>(most);
  workerSlots = most;
  prepareCleanup(temporaries);
  installCleanupHandlers(stopWorkers);

  ProgressBar bar(!settings.quiet && ::isatty(STDERR_FILENO) != 0, jobs.size());
  std::map<int, Worker> running;
  std::map<size_t, std::string> records;  // manifest lines by job
  size_t next = 0;
  size_t finished = 0;
  bool failed = false;
  bool brokenPipe = false;
  int64_t held = 0;  // bytes of the buffers of admitted renders

  // However the loop ends, no worker and no temporary outlives it.
  struct Cleanup {
    ~Cleanup() {
      stopWorkers();
      removeTemporaries();
    }
  } cleanup;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < most) {
      if (jobs[next].skip) {
        if (!settings.quiet) {
          bar.clear();
          std::fprintf(stderr, "%s -> %s: skipped, the file exists (--no-clobber)\n",
                       jobs[next].preset.c_str(), jobs[next].target.name.c_str());
        }
        ++next;
        ++finished;
        continue;
      }
      size_t slot = 0;
      while (workerPids[slot].load() != 0) {
        ++slot;
      }
      if (!startWorker(jobs, next, settings, slot, running)) {
        const std::string reason = systemReason();
        bar.clear();
        stopWorkers();
        removeTemporaries();
        std::fprintf(stderr, "kv2wav: cannot start a worker (%s)\n", reason.c_str());
        return 1;
      }
      ++next;
    }
    std::vector<Activity> activities;
    for (const auto& [fd, w] : running) {
      activities.push_back(w.activity);
    }
    bar.draw(activities, finished, false);

    std::vector<pollfd> polls;
    for (const auto& [fd, w] : running) {
      polls.push_back({fd, POLLIN, 0});
    }
    if (polls.empty()) {
      continue;
    }
    if (::poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR) {
      const std::string reason = systemReason();
      bar.clear();
      stopWorkers();
      removeTemporaries();
      std::fprintf(stderr, "kv2wav: cannot watch the workers (%s)\n", reason.c_str());
      return 1;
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
          handleLine(w, w.pending.substr(0, end), jobs, settings, bar, failed, brokenPipe);
          w.pending.erase(0, end + 1);
        }
        continue;
      }
      ::close(p.fd);
      ::close(w.grantFd);
      if (w.granted) {
        held -= w.bytes;
      }
      int status = 0;
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      for (size_t i = 0; i < workerSlots; ++i) {
        if (workerPids[i].load() == w.pid) {
          workerPids[i] = 0;
        }
      }
      const Job& job = jobs[w.job];
      if (!job.target.temporary.empty() &&
          (!w.reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        ::unlink(job.target.temporary.c_str());
      }
      if (!w.reported) {
        failed = true;
        bar.clear();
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
    admitRenders(running, settings.memoryBudget, held);
  }
  bar.clear();
  if (manifest) {
    try {
      writeManifest(*manifest, records);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      failed = true;
    }
  }
  if (brokenPipe) {
    // Ends as `cat` does when its reader goes away.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return failed ? 1 : 0;
}

}  // namespace kv::tool
