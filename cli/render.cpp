#include "render.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "kv2wav.hpp"
#include "library.h"
#include "manifest.h"
#include "names.h"
#include "output_file.h"
#include "presetio/presetio.h"
#include "progress.h"
#include "render_plan.h"
#include "silence.h"

namespace kv::tool {

namespace {

constexpr int kSampleRate = 44100;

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
  // Returns when a render of `frames` may take its buffer: the renders that
  // hold theirs at once fit the memory budget.
  virtual void admit(int64_t frames) = 0;
  virtual void summary(const std::string& text) = 0;
  virtual void warning(const std::string& text) = 0;
  // The manifest's line for this render.
  virtual void record(const std::string& line) = 0;
  // A line for standard output (--hash).
  virtual void output(const std::string& line) = 0;

 protected:
  ~Reporter() = default;
};

// The largest magnitude of the 16-bit little-endian samples; their least and
// greatest instead of each one's magnitude, so that the loop vectorises.
int peakOf(const uint32_t* frames, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
  int16_t low = 0;
  int16_t high = 0;
  for (size_t i = 0; i < count * 2; ++i) {
    int16_t s;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&s, bytes + 2 * i, 2);
    } else {
      s = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    low = std::min(low, s);
    high = std::max(high, s);
  }
  return std::max(int{high}, -int{low});
}

// A peak as a fraction of full scale.
std::string peakText(double peak) {
  if (peak == 0) {
    return "-inf dBFS";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
  return text;
}

std::string durationText(int64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / kSampleRate);
  return text;
}

void warnIfSilent(const Job& job, const kv2wav::RenderView& render, int peak, Reporter& reporter) {
  const bool legacy = (render.flags & KV2WAV_FLAG_LEGACY) != 0;
  if (legacy || peak == 0) {
    const std::string warning = silenceWarning(job.preset, legacy);
    reporter.warning(warning.empty() ? "renders silence" : warning);
  }
}

// Renders one preset and writes its file. Throws std::runtime_error with
// the reason; BrokenPipe when standard output's reader went away.
void renderOne(const Job& job, const RenderSettings& settings, kv2wav::Renderer& renderer,
               Reporter& reporter) {
  const PresetInput input = readPresetInput(job.preset, settings.extras);
  // From the bytes read once: a FIFO or a pipe (`<(...)`) gives them only once.
  kv2wav::Preset preset = loadedPreset(input.loaded());
  kv2wav::RenderOptions options = settings.options();
  const RenderPlan plan = planRender(preset, options);
  if (!plan.known && plan.reason != KV_PLAN_LEGACY) {
    throw std::runtime_error(planFailure(plan.reason, input.loaded()));
  }
  if (settings.extras.maxSeconds) {
    const std::string over = overLimit(plan, *settings.extras.maxSeconds);
    if (!over.empty()) {
      throw std::runtime_error(over);
    }
  }
  const int64_t planned = plan.frames;
  reporter.admit(planned);
  int lastPercent = -1;
  options.progress = [&](int32_t done, int32_t total) {
    const int percent = total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 100;
    if (percent != lastPercent) {
      lastPercent = percent;
      reporter.progress(false, done, total);
    }
  };
  kv2wav::RenderView render;
  try {
    render = renderer.renderInPlace(preset, options);
  } catch (const kv2wav::Error&) {
    char size[64];
    std::snprintf(size, sizeof size, "%lld frames, %.0f MB", static_cast<long long>(planned),
                  static_cast<double>(planned) * 4 / 1e6);
    throw std::runtime_error(std::string("render failed: no memory for its buffer (") + size + ")");
  }
  const size_t frames = render.frameCount;
  const int peak = peakOf(render.frames, frames);
  warnIfSilent(job, render, peak, reporter);

  OutputFile out(job.target);
  const auto total = static_cast<int64_t>(frames);
  reporter.progress(true, 0, total);
  const AudioTags tags = job.format == AudioFormat::raw ? AudioTags{} : presetTags(input.loaded());
  // The summary's peak is the file's: the buffer's, or that of the samples
  // processed from it.
  double peakWritten = peak / 32768.0;
  std::string processing;
  std::vector<uint8_t> audio;
  if (settings.extras.output.any() || !settings.extras.manifest.empty()) {
    // Processed samples, or a file whose hash goes in the manifest: made in memory.
    EncodedRender encoded = encodeRender(render.frames, frames, job.format, settings.extras, tags);
    audio = std::move(encoded.bytes);
    processing = std::move(encoded.notes);
    peakWritten = encoded.peak.value_or(peakWritten);
    out.write(audio.data(), audio.size());
  } else {
    writeAudio(out, render.frames, frames, job.format, tags,
               [&](size_t done) { reporter.progress(true, static_cast<int64_t>(done), total); });
  }
  if (!out.commit(settings.noClobber)) {
    reporter.summary(job.preset + " -> " + job.target.name +
                     ": skipped, the file appeared while rendering (--no-clobber)");
    return;
  }
  if (!settings.extras.manifest.empty()) {
    reporter.record(
        manifestRecord(settings, job.preset, job.target.name, job.format, input, render, audio));
  }
  if (settings.extras.hash && job.target.name != "-") {
    reporter.output(hashLine(render.frames, frames, job.preset) + "\n");
  }

  const std::string bars = render.sequenceBars < 0    ? "single note"
                           : render.sequenceBars == 0 ? "single note (--single-note)"
                           : render.sequenceBars == 1
                               ? "1 bar"
                               : std::to_string(render.sequenceBars) + " bars";
  std::string summary =
      job.preset + " -> " + (job.target.name == "-" ? "stdout" : job.target.name) + ": " +
      counted(frames, "frame") + ", " + durationText(total) + ", peak " + peakText(peakWritten) +
      ", key " + presetio::keyText(render.key) + ", tempo " +
      (render.tempo >= 0 ? std::to_string(render.tempo) : "unknown") + ", " + bars;
  summary += processing;
  if (settings.extras.hash && job.target.name == "-") {
    summary += "; " + hashLine(render.frames, frames, job.preset);
  }
  if ((render.flags & KV2WAV_FLAG_LEGACY) != 0) {
    summary += "; older file version, rendered by the legacy stand-in";
  }
  reporter.summary(summary);
}

// --- worker threads ---------------------------------------------------------

// The buffer of the longest render the library makes, 536,870,911 frames.
constexpr int64_t kLargestRenderBytes = int64_t{0x1FFFFFFF} * 4;

// What the workers share with the tool's main thread, under `mutex`.
struct Batch {
  struct Event {
    size_t job;
    char kind;  // Summary, warNing, Error, Manifest line, Output, Quiet end (broken pipe)
    std::string text;
  };

  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;      // the next job to take
  size_t finished = 0;  // jobs done, skipped or failed
  std::vector<Event> events;
  std::vector<Activity> activity;  // by job
  std::vector<bool> running;       // by job
  std::set<size_t> waiting;        // jobs taken and not yet admitted
  std::set<size_t> asking;         // those of them in admit
  int64_t held = 0;                // bytes of the admitted renders' buffers
  int64_t budget = 0;
  bool showProgress = false;  // no bar: the workers report no progress
  int32_t renderThreads = 1;  // of each render's renderer (kvSetRendererThreads)
  // The last job to finish sends `wake` to `main`, which waits for signals.
  pthread_t main{};
  int wake = 0;
};

class ThreadReporter : public Reporter {
 public:
  ThreadReporter(Batch& batch, size_t job) : batch_(batch), job_(job) {}
  void progress(bool writing, int64_t done, int64_t total) override {
    if (!batch_.showProgress) {
      return;
    }
    const double f = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    const std::lock_guard<std::mutex> lock(batch_.mutex);
    Activity& a = batch_.activity[job_];
    a.writing = writing;
    a.fraction = writing ? 0.9 + 0.1 * f : 0.9 * f;
  }
  // In the order of the presets, while the buffers fit the budget beside
  // those of the renders already going; one larger than it goes alone.
  void admit(int64_t frames) override {
    std::unique_lock<std::mutex> lock(batch_.mutex);
    const int64_t bytes = frames * 4;
    batch_.asking.insert(job_);
    batch_.changed.wait(lock, [&] {
      if (!(batch_.held == 0 || bytes <= batch_.budget - batch_.held)) {
        return false;
      }
      if (*batch_.waiting.begin() == job_) {
        return true;
      }
      // Earlier jobs still loading are passed only when the largest render
      // each could ask for would still fit beside this one: none waits longer
      // for it. None that asks is passed.
      if (*batch_.asking.begin() != job_) {
        return false;
      }
      const auto earlier = std::distance(batch_.waiting.begin(), batch_.waiting.find(job_));
      return earlier <= (batch_.budget - batch_.held - bytes) / kLargestRenderBytes;
    });
    batch_.asking.erase(job_);
    batch_.waiting.erase(job_);
    batch_.held += bytes;
    bytes_ = bytes;
    batch_.changed.notify_all();
  }
  void summary(const std::string& text) override { send('S', text); }
  void warning(const std::string& text) override { send('N', text); }
  void record(const std::string& line) override { send('M', line); }
  void output(const std::string& line) override { send('O', line); }
  void error(const std::string& text) { send('E', text); }
  void brokenPipe() { send('Q', ""); }

  // The render is over: its buffer is gone, its place in the order too.
  void finish() {
    const std::lock_guard<std::mutex> lock(batch_.mutex);
    batch_.waiting.erase(job_);
    batch_.held -= bytes_;
    batch_.running[job_] = false;
    if (++batch_.finished == batch_.running.size()) {
      ::pthread_kill(batch_.main, batch_.wake);
    }
    batch_.changed.notify_all();
  }

 private:
  void send(char kind, const std::string& text) {
    const std::lock_guard<std::mutex> lock(batch_.mutex);
    batch_.events.push_back({job_, kind, text});
  }
  Batch& batch_;
  size_t job_;
  int64_t bytes_ = 0;
};

// Takes jobs in order until none is left; each renders on a fresh renderer,
// so that it equals what a fresh process renders for it alone.
void runWorker(const std::vector<Job>& jobs, const RenderSettings& settings, Batch& batch) {
  for (;;) {
    size_t job;
    {
      const std::lock_guard<std::mutex> lock(batch.mutex);
      if (batch.next == jobs.size()) {
        return;
      }
      job = batch.next++;
      batch.waiting.insert(job);
      batch.running[job] = true;
    }
    ThreadReporter reporter(batch, job);
    if (jobs[job].skip) {
      reporter.summary(jobs[job].preset + " -> " + jobs[job].target.name +
                       ": skipped, the file exists (--no-clobber)");
      reporter.finish();
      continue;
    }
    try {
      kv2wav::Renderer renderer;
      renderer.setThreads(batch.renderThreads);
      renderOne(jobs[job], settings, renderer, reporter);
    } catch (const BrokenPipe&) {
      reporter.brokenPipe();
    } catch (const std::bad_alloc&) {
      reporter.error("out of memory");
    } catch (const std::exception& e) {
      reporter.error(e.what());
    }
    reporter.finish();
  }
}

// The signals that end the tool, blocked in every thread: the main thread
// takes them with sigtimedwait.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&set, s);
  }
  return set;
}

// --- planning ---------------------------------------------------------------

std::optional<FileId> idOf(const std::string& preset) {
  std::string path;
  try {
    path = resolvePreset(preset);
  } catch (const presetio::InputError&) {
    return std::nullopt;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

// An absolute path without empty, "." or ".." parts is its own normal form:
// most of a batch's targets, spared the library's slower way.
bool alreadyNormal(const std::string& path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') {
    return false;
  }
  for (size_t at = 0; at < path.size(); at = path.find('/', at + 1)) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view part(path.data() + at + 1, end - at - 1);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
  }
  return true;
}

std::string comparable(const std::string& path) {
  if (alreadyNormal(path)) {
    return path;
  }
  static const std::string cwd = std::filesystem::current_path().string();
  if (!path.empty() && path.front() != '/') {
    std::string whole = cwd + "/" + path;
    if (alreadyNormal(whole)) {
      return whole;
    }
  }
  return std::filesystem::absolute(path).lexically_normal().string();
}

// The inputs' identities, each file by the first preset that names it; taken
// once, so that checking every target stays linear in the batch.
class Inputs {
 public:
  explicit Inputs(const std::vector<std::string>& presets) : presets_(presets) {
    for (size_t i = 0; i < presets.size(); ++i) {
      if (const std::optional<FileId> id = idOf(presets[i])) {
        byId_.emplace(*id, i);
      }
    }
  }

  // InputError when the target is one of the inputs.
  void refuse(const OutputTarget& target) const {
    if (!target.exists) {
      return;
    }
    const auto found = byId_.find(target.id);
    if (found == byId_.end()) {
      return;
    }
    const std::string& preset = presets_[found->second];
    throw presetio::InputError(
        target.name == "-"      ? "standard output is the input " + preset + "; nothing rendered"
        : target.name == preset ? preset + " is an input; it is not written over, nothing rendered"
                                : target.name + " is the input " + preset +
                                      " (the same file); it is not written over, nothing rendered");
  }

 private:
  const std::vector<std::string>& presets_;
  std::map<FileId, size_t> byId_;
};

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
std::vector<Job> planJobs(const RenderSettings& settings, const Inputs& inputs) {
  const bool several = settings.presets.size() > 1;
  std::vector<Job> jobs;
  if (settings.output == "-") {
    if (several) {
      throw UsageError("-o - takes a single preset");
    }
    jobs.push_back({settings.presets[0], planTarget("-", "0"),
                    settings.format.value_or(AudioFormat::wav), false});
    inputs.refuse(jobs.back().target);
  } else {
    const std::string& out = settings.output;
    const bool namesFolder = out.empty() || out.back() == '/' || isDirectory(out);
    // A file name is not taken for a folder to make: `-o one.wav` with a
    // glob that matched two presets is a mistake, not a folder named one.wav.
    if (several && !namesFolder) {
      throw UsageError("-o " + out +
                       " is not a folder: several presets need one that exists or a name ending "
                       "in /");
    }
    const bool toFolder = namesFolder;
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < settings.presets.size(); ++i) {
      const std::string& preset = settings.presets[i];
      if (!toFolder) {
        inputs.refuse(planTarget(out, std::to_string(i)));
      }
      const AudioFormat format =
          toFolder ? settings.format.value_or(AudioFormat::wav) : formatFor(settings, out);
      const std::string name = toFolder ? joinPath(out, stem(preset) + extension(format)) : out;
      Job job{preset, planTarget(name, std::to_string(i)), format, false};
      inputs.refuse(job.target);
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
  const Inputs inputs(settings.presets);
  const std::vector<Job> jobs = planJobs(settings, inputs);
  for (const Job& job : jobs) {
    const std::string problem = outputProblem(job.format, settings.extras.output);
    if (!problem.empty()) {
      throw UsageError(problem);
    }
  }
  std::optional<OutputTarget> manifest;
  if (!settings.extras.manifest.empty()) {
    manifest = planTarget(settings.extras.manifest, "manifest");
    inputs.refuse(*manifest);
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

  Batch batch;
  batch.activity.resize(jobs.size());
  batch.running.resize(jobs.size());
  batch.budget = settings.memoryBudget;
  batch.showProgress = !settings.quiet && ::isatty(STDERR_FILENO) != 0;
  // Of the -j cores, those the presets leave idle go to each render, up to the renderer's 8:
  // -j 1 keeps the whole tool on one core.
  const size_t cores = static_cast<size_t>(std::max(1, settings.jobs));
  batch.renderThreads =
      static_cast<int32_t>(std::clamp<size_t>(cores / std::max<size_t>(jobs.size(), 1), 1, 8));
  batch.main = ::pthread_self();
  batch.wake = SIGRTMIN;
  for (size_t i = 0; i < jobs.size(); ++i) {
    batch.activity[i].name = baseName(jobs[i].preset);
  }
  ProgressBar bar(batch.showProgress, jobs.size());
  std::map<size_t, std::string> records;  // manifest lines by job
  bool failed = false;
  bool brokenPipe = false;

  // A reader that goes away (`| head`) is an error of the write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t ending = endingSignals();
  sigset_t awaited = ending;
  sigaddset(&awaited, batch.wake);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &awaited, &before);
  const size_t count = std::min(static_cast<size_t>(std::max(settings.jobs, 1)), jobs.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back(runWorker, std::cref(jobs), std::cref(settings), std::ref(batch));
    } catch (const std::system_error& e) {
      // The running renders end with the process; none writes a file after this.
      stopWriting(temporaries);
      bar.clear();
      std::fprintf(stderr, "kv2wav: cannot start a worker (%s)\n", e.what());
      std::fflush(nullptr);
      _exit(1);
    }
  }

  auto handleEvents = [&]() {
    std::vector<Batch::Event> events;
    std::vector<Activity> activities;
    size_t finished;
    {
      const std::lock_guard<std::mutex> lock(batch.mutex);
      events.swap(batch.events);
      for (size_t i = 0; batch.showProgress && i < jobs.size(); ++i) {
        if (batch.running[i]) {
          activities.push_back(batch.activity[i]);
        }
      }
      finished = batch.finished;
    }
    for (const Batch::Event& e : events) {
      const char* preset = jobs[e.job].preset.c_str();
      switch (e.kind) {
        case 'S':
          if (!settings.quiet) {
            bar.clear();
            std::fprintf(stderr, "%s\n", e.text.c_str());
          }
          break;
        case 'N':
          bar.clear();
          std::fprintf(stderr, "kv2wav: %s: warning: %s\n", preset, e.text.c_str());
          break;
        case 'E':
          failed = true;
          bar.clear();
          std::fprintf(stderr, "kv2wav: %s: %s\n", preset, e.text.c_str());
          break;
        case 'M':
          records[e.job] = e.text;
          break;
        case 'O':
          writeAll(STDOUT_FILENO, e.text.data(), e.text.size());
          break;
        default:
          brokenPipe = true;
          break;
      }
    }
    bar.draw(activities, finished, false);
    return finished;
  };

  const timespec tick{0, 100'000'000};
  for (;;) {
    size_t finished;
    try {
      finished = handleEvents();
    } catch (const std::exception& e) {
      // The workers cannot be left running: the tool ends here, as below.
      stopWriting(temporaries);
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      std::fflush(nullptr);
      _exit(1);
    }
    if (finished == jobs.size()) {
      break;
    }
    siginfo_t info;
    const int signal = ::sigtimedwait(&awaited, &info, &tick);
    if (signal > 0 && signal != batch.wake) {
      // No worker creates or renames a file after this; the renders end with
      // the process, by the same signal.
      bar.clear();
      stopWriting(temporaries);
      std::signal(signal, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      std::raise(signal);
      _exit(128 + signal);
    }
  }
  for (std::thread& w : workers) {
    w.join();
  }
  // The wake may still be pending when the loop saw the end first.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, batch.wake);
  const timespec now{0, 0};
  while (::sigtimedwait(&wake, nullptr, &now) > 0) {
  }
  handleEvents();
  bar.clear();

  if (manifest) {
    if (!manifest->temporary.empty()) {
      removeOnSignal({manifest->temporary});
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    try {
      writeManifest(*manifest, records);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      failed = true;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (brokenPipe) {
    // Ends as `cat` does when its reader goes away.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return failed ? 1 : 0;
}

}  // namespace kv::tool
