// The batch of `kv2wav render`: its jobs on worker threads, longest first,
// as many at once as the threads and the memory budget allow; what they
// report reaches the main thread in the order of the jobs, whatever the order
// they run in; the main thread draws the progress and takes the signals that
// end the tool.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "progress.h"

namespace kv::tool {

// What a job reports.
namespace batch {

struct Summary {  // its line, unless --quiet
  std::string text;
};
struct Warning {
  std::string text;
};
struct Failure {  // the job failed
  std::string text;
};
struct ManifestLine {
  std::string text;
};
struct StandardOutput {  // a line for standard output (--hash)
  std::string text;
};
struct ReaderGone {};  // standard output's reader went away

using Event = std::variant<Summary, Warning, Failure, ManifestLine, StandardOutput, ReaderGone>;

}  // namespace batch

class BatchRunner;

// A job's line to the main thread, used by the thread that runs it.
class JobReporter {
 public:
  // The render's progress (writing: its file), for the progress bar.
  void progress(bool writing, int64_t done, int64_t total);
  void send(batch::Event event);
  // The job is over (of jobs run together): its events go out, its buffer
  // leaves the budget. Once; later calls do nothing.
  void over();

 private:
  friend class BatchRunner;
  JobReporter(BatchRunner& runner, size_t job, int64_t bytes = 0, bool together = false)
      : runner_(runner), job_(job), bytes_(bytes), together_(together) {}
  BatchRunner& runner_;
  size_t job_;
  int64_t bytes_;
  bool together_;  // rendered by one batch call with other jobs
  bool over_ = false;
};

// The jobs of a batch, called on the worker threads, each job by one thread
// at a time.
class BatchWork {
 public:
  // Reads what the job needs and says how many bytes its render will hold;
  // nothing when it is not to be rendered (it reports why).
  virtual std::optional<int64_t> plan(size_t job, JobReporter& reporter) = 0;
  // Renders the job once its buffer fits the memory budget.
  virtual void run(size_t job, JobReporter& reporter) = 0;
  // The most jobs runTogether takes; 1: each job goes to run instead.
  virtual size_t together() const { return 1; }
  // Renders one or more jobs at once, in the schedule's order, once their
  // buffers fit the budget together; reporters[i] is jobs[i]'s, and its over()
  // follows the last thing it sends. A job not over by the return is ended then.
  virtual void runTogether(const std::vector<size_t>& jobs, std::vector<JobReporter>& reporters);

 protected:
  ~BatchWork() = default;
};

class BatchRunner {
 public:
  struct Settings {
    size_t threads = 1;
    int64_t memoryBudget = 0;  // bytes of the renders' buffers held at once
    bool showProgress = false;
    std::vector<std::string> names;        // each job's, for the progress bar
    std::vector<std::string> temporaries;  // removed when a signal ends the tool
  };

  explicit BatchRunner(Settings settings);
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Plans every job, then runs those planned, the largest first (jobs of one
  // size in their order): the buffers held at once fit the budget, and one
  // larger than the budget runs alone. A worker takes up to work.together()
  // jobs at once, and no more than a quarter of its share of those left. `deliver` gets each job's
  // events on this thread, all of a job's before any of the next job's. Returns when every job is
  // over. SIGINT, SIGTERM and SIGHUP end the process by the signal, and a worker that cannot start
  // with status 1, after stopWriting (no file is placed after that).
  void run(BatchWork& work, const std::function<void(size_t, const batch::Event&)>& deliver);

  // The order run renders the jobs in, by the bytes each holds (nothing: not
  // rendered).
  static std::vector<size_t> schedule(const std::vector<std::optional<int64_t>>& bytes);

 private:
  friend class JobReporter;

  void work(BatchWork& work);
  // Delivers what can be delivered in order; the jobs finished.
  size_t deliverEvents(const std::function<void(size_t, const batch::Event&)>& deliver);
  void finish(size_t job, int64_t bytes);
  [[noreturn]] void endBySignal(int signal);

  const Settings settings_;
  ProgressBar bar_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  size_t nextToPlan_ = 0;
  size_t planned_ = 0;
  std::vector<std::optional<int64_t>> bytes_;  // by job, once planned
  std::vector<size_t> order_;                  // the jobs to render, once all are planned
  size_t nextToRun_ = 0;                       // in order_
  int64_t held_ = 0;                           // bytes of the renders running
  size_t finished_ = 0;
  std::vector<std::vector<batch::Event>> events_;  // by job, not yet delivered
  std::vector<bool> over_;                         // by job
  std::vector<Activity> activity_;                 // by job
  std::vector<size_t> running_;                    // the jobs rendering, oldest first
  std::vector<bool> waiting_;  // by job: of a batch call, neither rendering nor writing now

  size_t delivered_ = 0;  // jobs whose every event went out; the main thread's
  // The last job to finish sends wake_ to main_, which waits for signals.
  pthread_t main_{};
  int wake_ = 0;
};

}  // namespace kv::tool
