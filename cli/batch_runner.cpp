#include "batch_runner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "output_file.h"

namespace kv::tool {

namespace {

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

}  // namespace

void JobReporter::progress(bool writing, int64_t done, int64_t total) {
  if (!runner_.settings_.showProgress) {
    return;
  }
  const double f = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const std::lock_guard<std::mutex> lock(runner_.mutex_);
  Activity& a = runner_.activity_[job_];
  a.writing = writing;
  a.fraction = writing ? 0.9 + 0.1 * f : 0.9 * f;
  if (together_) {
    // Of a batch call's jobs the bar names the one rendering or writing, not
    // one that waits for its render or for the others to be written.
    runner_.waiting_[job_] = !writing && done >= total;
  }
}

void JobReporter::send(batch::Event event) {
  const std::lock_guard<std::mutex> lock(runner_.mutex_);
  runner_.events_[job_].push_back(std::move(event));
}

void JobReporter::over() {
  if (!over_) {
    over_ = true;
    runner_.finish(job_, bytes_);
  }
}

void BatchWork::runTogether(const std::vector<size_t>& jobs, std::vector<JobReporter>& reporters) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    run(jobs[i], reporters[i]);
    reporters[i].over();
  }
}

BatchRunner::BatchRunner(Settings settings)
    : settings_(std::move(settings)),
      bar_(settings_.showProgress, settings_.names.size()),
      bytes_(settings_.names.size()),
      events_(settings_.names.size()),
      over_(settings_.names.size()),
      activity_(settings_.names.size()),
      waiting_(settings_.names.size()) {
  for (size_t i = 0; i < activity_.size(); ++i) {
    activity_[i].name = settings_.names[i];
  }
}

std::vector<size_t> BatchRunner::schedule(const std::vector<std::optional<int64_t>>& bytes) {
  std::vector<size_t> order;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i]) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return *bytes[a] > *bytes[b]; });
  return order;
}

// Plans jobs in their order until none is left, waits for the others to be
// planned, then takes the jobs to render in the schedule's order, each when
// its buffer fits beside those running.
void BatchRunner::work(BatchWork& work) {
  const size_t count = bytes_.size();
  for (;;) {
    size_t job;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (nextToPlan_ == count) {
        break;
      }
      job = nextToPlan_++;
    }
    JobReporter reporter(*this, job);
    std::optional<int64_t> bytes;
    try {
      bytes = work.plan(job, reporter);
    } catch (const std::exception& e) {
      reporter.send(batch::Failure{e.what()});
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      bytes_[job] = bytes;
      if (++planned_ == count) {
        order_ = schedule(bytes_);
        changed_.notify_all();
      }
    }
    if (!bytes) {
      finish(job, 0);
    }
  }
  const size_t most = std::max<size_t>(work.together(), 1);
  for (;;) {
    std::vector<size_t> jobs;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto fits = [&] {
        const int64_t next = *bytes_[order_[nextToRun_]];
        return held_ == 0 || next <= settings_.memoryBudget - held_;
      };
      changed_.wait(lock,
                    [&] { return planned_ == count && (nextToRun_ == order_.size() || fits()); });
      if (nextToRun_ == order_.size()) {
        return;
      }
      // A quarter of this worker's share of what is left at most: the jobs of
      // a worker run one after another, and the others must not run out first.
      const size_t left = order_.size() - nextToRun_;
      const size_t take =
          std::clamp<size_t>(left / (4 * std::max<size_t>(settings_.threads, 1)), 1, most);
      while (jobs.size() < take && nextToRun_ < order_.size() && (jobs.empty() || fits())) {
        const size_t job = order_[nextToRun_++];
        held_ += *bytes_[job];
        running_.push_back(job);
        jobs.push_back(job);
      }
      for (size_t job : jobs) {
        waiting_[job] = jobs.size() > 1;
      }
      changed_.notify_all();
    }
    if (most == 1) {
      const size_t job = jobs.front();
      JobReporter reporter(*this, job);
      try {
        work.run(job, reporter);
      } catch (const std::exception& e) {
        reporter.send(batch::Failure{e.what()});
      }
      finish(job, *bytes_[job]);
      continue;
    }
    std::vector<JobReporter> reporters;
    for (size_t job : jobs) {
      reporters.push_back(JobReporter(*this, job, *bytes_[job], true));
    }
    try {
      work.runTogether(jobs, reporters);
    } catch (const std::exception& e) {
      for (JobReporter& reporter : reporters) {
        if (!reporter.over_) {
          reporter.send(batch::Failure{e.what()});
        }
      }
    }
    for (JobReporter& reporter : reporters) {
      reporter.over();
    }
  }
}

// The job is over: its buffer is gone, its place among the running too.
void BatchRunner::finish(size_t job, int64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  held_ -= bytes;
  over_[job] = true;
  running_.erase(std::remove(running_.begin(), running_.end(), job), running_.end());
  if (++finished_ == over_.size()) {
    ::pthread_kill(main_, wake_);
  }
  changed_.notify_all();
}

size_t BatchRunner::deliverEvents(const std::function<void(size_t, const batch::Event&)>& deliver) {
  std::vector<std::pair<size_t, batch::Event>> ready;
  std::vector<Activity> activities;
  size_t finished;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    while (delivered_ < events_.size()) {
      std::vector<batch::Event>& events = events_[delivered_];
      for (batch::Event& e : events) {
        ready.emplace_back(delivered_, std::move(e));
      }
      events.clear();
      if (!over_[delivered_]) {
        break;
      }
      events.shrink_to_fit();
      ++delivered_;
    }
    if (settings_.showProgress) {
      for (bool waiting : {false, true}) {
        for (size_t job : running_) {
          if (waiting_[job] == waiting) {
            activities.push_back(activity_[job]);
          }
        }
      }
    }
    finished = finished_;
  }
  if (!ready.empty()) {
    bar_.clear();
  }
  for (const auto& [job, event] : ready) {
    deliver(job, event);
  }
  bar_.draw(activities, finished, false);
  return finished;
}

void BatchRunner::endBySignal(int signal) {
  // No worker creates or renames a file after this; the renders end with
  // the process, by the same signal.
  bar_.clear();
  stopWriting(settings_.temporaries);
  std::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  std::raise(signal);
  _exit(128 + signal);
}

void BatchRunner::run(BatchWork& work,
                      const std::function<void(size_t, const batch::Event&)>& deliver) {
  // A reader that goes away (`| head`) is an error of the write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  main_ = ::pthread_self();
  wake_ = SIGRTMIN;
  sigset_t awaited = endingSignals();
  sigaddset(&awaited, wake_);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &awaited, &before);

  const size_t jobs = over_.size();
  const size_t count = std::min(std::max<size_t>(settings_.threads, 1), jobs);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < count; ++i) {
    try {
      workers.emplace_back(&BatchRunner::work, this, std::ref(work));
    } catch (const std::system_error& e) {
      // The running renders end with the process; none writes a file after this.
      stopWriting(settings_.temporaries);
      bar_.clear();
      std::fprintf(stderr, "kv2wav: cannot start a worker (%s)\n", e.what());
      std::fflush(nullptr);
      _exit(1);
    }
  }

  const timespec tick{0, 100'000'000};
  for (;;) {
    size_t finished;
    try {
      finished = deliverEvents(deliver);
    } catch (const std::exception& e) {
      // The workers cannot be left running: the tool ends here, as below.
      stopWriting(settings_.temporaries);
      std::fprintf(stderr, "kv2wav: %s\n", e.what());
      std::fflush(nullptr);
      _exit(1);
    }
    if (finished == jobs) {
      break;
    }
    siginfo_t info;
    const int signal = ::sigtimedwait(&awaited, &info, &tick);
    if (signal > 0 && signal != wake_) {
      endBySignal(signal);
    }
  }
  for (std::thread& w : workers) {
    w.join();
  }
  // The wake may still be pending when the loop saw the end first.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, wake_);
  const timespec now{0, 0};
  while (::sigtimedwait(&wake, nullptr, &now) > 0) {
  }
  deliverEvents(deliver);
  bar_.clear();
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace kv::tool
