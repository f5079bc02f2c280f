#include "render.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <variant>

#include "batch_runner.h"
#include "kv2wav.hpp"
#include "library.h"
#include "manifest.h"
#include "names.h"
#include "output_file.h"
#include "presetio/presetio.h"
#include "render_jobs.h"
#include "render_plan.h"
#include "silence.h"

namespace kv::tool {

namespace {

constexpr int kSampleRate = 44100;

// --- one render -------------------------------------------------------------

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

void warnIfSilent(const Job& job, const kv2wav::RenderView& render, int peak,
                  JobReporter& reporter) {
  const bool legacy = (render.flags & KV2WAV_FLAG_LEGACY) != 0;
  if (legacy || peak == 0) {
    const std::string warning = silenceWarning(job.preset, legacy);
    reporter.send(batch::Warning{warning.empty() ? "renders silence" : warning});
  }
}

// The frames the render of the loaded preset will have (0 when the legacy
// stand-in decides). Throws std::runtime_error when it would fail or be
// longer than --max-seconds.
int64_t plannedFrames(const kv2wav::Preset& preset, const RenderSettings& settings,
                      const PresetInput& input) {
  const RenderPlan plan = planRender(preset, settings.options());
  if (!plan.known && plan.reason != KV_PLAN_LEGACY) {
    throw std::runtime_error(planFailure(plan.reason, input.loaded()));
  }
  if (settings.extras.maxSeconds) {
    const std::string over = overLimit(plan, *settings.extras.maxSeconds);
    if (!over.empty()) {
      throw std::runtime_error(over);
    }
  }
  return plan.frames;
}

// A job's preset loaded and planned, and the options of its render.
struct LoadedJob {
  PresetInput input;
  kv2wav::Preset preset;
  int64_t planned;
  kv2wav::RenderOptions options;
  int lastPercent = -1;
};

// From the bytes read once: a FIFO or a pipe (`<(...)`) gives them only once.
// The render's progress goes to the reporter a percent at a time. Throws
// std::runtime_error when the render would fail.
std::unique_ptr<LoadedJob> loadJob(PresetInput input, const RenderSettings& settings,
                                   JobReporter& reporter) {
  kv2wav::Preset preset = loadedPreset(input.loaded());
  const int64_t planned = plannedFrames(preset, settings, input);
  auto job = std::make_unique<LoadedJob>(
      LoadedJob{std::move(input), std::move(preset), planned, settings.options()});
  job->options.progress = [&reporter, &lastPercent = job->lastPercent](int32_t done,
                                                                       int32_t total) {
    const int percent = total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 100;
    if (percent != lastPercent) {
      lastPercent = percent;
      reporter.progress(false, done, total);
    }
  };
  return job;
}

// Past the plan a render fails only when its buffer cannot be had.
[[noreturn]] void failForMemory(int64_t planned) {
  char size[64];
  std::snprintf(size, sizeof size, "%lld frames, %.0f MB", static_cast<long long>(planned),
                static_cast<double>(planned) * 4 / 1e6);
  throw std::runtime_error(std::string("render failed: no memory for its buffer (") + size + ")");
}

// Writes a job's render to its file and reports it. Throws
// std::runtime_error with the reason; BrokenPipe when standard output's
// reader went away.
void writeRender(const Job& job, const RenderSettings& settings, const PresetInput& input,
                 const kv2wav::RenderView& render, JobReporter& reporter) {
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
    reporter.send(batch::Summary{job.preset + " -> " + job.target.name +
                                 ": skipped, the file appeared while rendering (--no-clobber)"});
    return;
  }
  if (!settings.extras.manifest.empty()) {
    reporter.send(batch::ManifestLine{
        manifestRecord(settings, job.preset, job.target.name, job.format, input, render, audio)});
  }
  if (settings.extras.hash && job.target.name != "-") {
    reporter.send(batch::StandardOutput{hashLine(render.frames, frames, job.preset) + "\n"});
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
  reporter.send(batch::Summary{summary});
}

// --- the batch --------------------------------------------------------------

// A preset that is not a regular file (standard input, a FIFO, a pipe such as
// `<(...)`) gives its bytes once: they are kept from the plan to the render.
// Others are read again, so that a large batch does not hold every file.
bool readOnce(const std::string& preset) {
  if (preset == "-") {
    return true;
  }
  struct stat st;
  try {
    return ::stat(resolvePreset(preset).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  } catch (const presetio::InputError&) {
    return true;
  }
}

// Each job planned from its input, then rendered on a fresh renderer of its
// own, so that it equals what a fresh process renders for it alone.
class RenderWork : public BatchWork {
 public:
  RenderWork(const std::vector<Job>& jobs, const RenderSettings& settings, int renderThreads)
      : jobs_(jobs), settings_(settings), renderThreads_(renderThreads), kept_(jobs.size()) {}

  std::optional<int64_t> plan(size_t job, JobReporter& reporter) override {
    const Job& j = jobs_[job];
    if (j.skip) {
      reporter.send(batch::Summary{j.preset + " -> " + j.target.name +
                                   ": skipped, the file exists (--no-clobber)"});
      return std::nullopt;
    }
    try {
      PresetInput input = readPresetInput(j.preset, settings_.extras);
      const int64_t frames = plannedFrames(loadedPreset(input.loaded()), settings_, input);
      if (readOnce(j.preset)) {
        kept_[job] = std::move(input);
      }
      return frames * 4;
    } catch (const std::bad_alloc&) {
      reporter.send(batch::Failure{"out of memory"});
    } catch (const std::exception& e) {
      reporter.send(batch::Failure{e.what()});
    }
    return std::nullopt;
  }

  // One render on a renderer of its own, which may use several threads.
  void run(size_t job, JobReporter& reporter) override {
    reportingFailures(reporter, [&] {
      kv2wav::Renderer renderer;
      renderer.setThreads(renderThreads_);
      const std::unique_ptr<LoadedJob> loaded = load(job, reporter);
      kv2wav::RenderView render;
      try {
        render = renderer.renderInPlace(loaded->preset, loaded->options);
      } catch (const kv2wav::Error&) {
        failForMemory(loaded->planned);
      }
      writeRender(jobs_[job], settings_, loaded->input, render, reporter);
    });
  }

  // A render of one thread each: the presets of a worker go through batch
  // calls, which render side by side what they can. A render given several
  // threads keeps a renderer of its own (run): a batch item renders on one.
  size_t together() const override { return renderThreads_ == 1 ? kTogether : 1; }

  void runTogether(const std::vector<size_t>& jobs, std::vector<JobReporter>& reporters) override {
    std::vector<std::unique_ptr<LoadedJob>> loaded(jobs.size());
    std::vector<kv2wav::BatchItem> items;
    std::vector<size_t> rendered;
    for (size_t i = 0; i < jobs.size(); ++i) {
      reportingFailures(reporters[i], [&] { loaded[i] = load(jobs[i], reporters[i]); });
      if (loaded[i]) {
        items.push_back({&loaded[i]->preset, loaded[i]->options});
        rendered.push_back(i);
      } else {
        reporters[i].over();
      }
    }
    std::vector<kv2wav::BatchOutcome<kv2wav::RenderView>> outcomes;
    try {
      outcomes = kv2wav::renderBatchInPlace(items, 1);
    } catch (const std::bad_alloc&) {
      for (size_t i : rendered) {
        reporters[i].send(batch::Failure{"out of memory"});
        reporters[i].over();
      }
      return;
    }
    for (size_t k = 0; k < rendered.size(); ++k) {
      const size_t i = rendered[k];
      reportingFailures(reporters[i], [&] {
        if (!outcomes[k].ok()) {
          failForMemory(loaded[i]->planned);
        }
        writeRender(jobs_[jobs[i]], settings_, loaded[i]->input, outcomes[k].value(), reporters[i]);
      });
      loaded[i].reset();  // its buffer with it
      reporters[i].over();
    }
  }

 private:
  // A worker's jobs at once: enough for the lanes of a batch call, and few
  // enough that the buffers held wait little for their writes.
  static constexpr size_t kTogether = 32;

  std::unique_ptr<LoadedJob> load(size_t job, JobReporter& reporter) {
    std::optional<PresetInput> input = std::move(kept_[job]);
    kept_[job].reset();
    if (!input) {
      input = readPresetInput(jobs_[job].preset, settings_.extras);
    }
    return loadJob(std::move(*input), settings_, reporter);
  }

  template <typename Step>
  static void reportingFailures(JobReporter& reporter, Step step) {
    try {
      step();
    } catch (const BrokenPipe&) {
      reporter.send(batch::ReaderGone{});
    } catch (const std::bad_alloc&) {
      reporter.send(batch::Failure{"out of memory"});
    } catch (const std::exception& e) {
      reporter.send(batch::Failure{e.what()});
    }
  }

  const std::vector<Job>& jobs_;
  const RenderSettings& settings_;
  const int renderThreads_;
  std::vector<std::optional<PresetInput>> kept_;  // by job, from plan to run
};

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// What the jobs report, as the main thread gets it in the order of the
// presets: printed, and the manifest's lines kept.
class BatchReport {
 public:
  BatchReport(const std::vector<Job>& jobs, bool quiet) : jobs_(jobs), quiet_(quiet) {}

  void take(size_t job, const batch::Event& event) {
    const char* preset = jobs_[job].preset.c_str();
    std::visit(Overloaded{
                   [&](const batch::Summary& e) {
                     if (!quiet_) {
                       std::fprintf(stderr, "%s\n", e.text.c_str());
                     }
                   },
                   [&](const batch::Warning& e) {
                     std::fprintf(stderr, "kv2wav: %s: warning: %s\n", preset, e.text.c_str());
                   },
                   [&](const batch::Failure& e) {
                     failed_ = true;
                     std::fprintf(stderr, "kv2wav: %s: %s\n", preset, e.text.c_str());
                   },
                   [&](const batch::ManifestLine& e) { records_[job] = e.text; },
                   [&](const batch::StandardOutput& e) {
                     writeAll(STDOUT_FILENO, e.text.data(), e.text.size());
                   },
                   [&](const batch::ReaderGone&) { readerGone_ = true; },
               },
               event);
  }

  bool failed() const { return failed_; }
  bool readerGone() const { return readerGone_; }
  const std::map<size_t, std::string>& records() const { return records_; }
  void fail() { failed_ = true; }

 private:
  const std::vector<Job>& jobs_;
  const bool quiet_;
  bool failed_ = false;
  bool readerGone_ = false;
  std::map<size_t, std::string> records_;  // manifest lines by job
};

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
#if defined(__GLIBC__)
  // The buffers of a batch call are freed together once written; glibc would
  // hand them back to the system and the next call would fault every page in
  // again. Kept in the heap, they serve the next renders.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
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

  BatchRunner::Settings run;
  run.memoryBudget = settings.memoryBudget;
  run.showProgress = !settings.quiet && ::isatty(STDERR_FILENO) != 0;
  run.threads = static_cast<size_t>(std::max(settings.jobs, 1));
  for (const Job& job : jobs) {
    run.names.push_back(baseName(job.preset));
  }
  run.temporaries = std::move(temporaries);
  // Of the -j cores, those the presets leave idle go to each render, up to the renderer's 8:
  // -j 1 keeps the whole tool on one core.
  const int renderThreads =
      static_cast<int>(std::clamp<size_t>(run.threads / std::max<size_t>(jobs.size(), 1), 1, 8));
  RenderWork work(jobs, settings, renderThreads);
  BatchReport report(jobs, settings.quiet);
  BatchRunner(std::move(run)).run(work, [&](size_t job, const batch::Event& event) {
    report.take(job, event);
  });

  if (manifest) {
    if (!manifest->temporary.empty()) {
      removeOnSignal({manifest->temporary});
    }
    try {
      writeManifest(*manifest, report.records());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      report.fail();
    }
  }
  if (report.readerGone()) {
    // Ends as `cat` does when its reader goes away.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return report.failed() ? 1 : 0;
}

}  // namespace kv::tool
