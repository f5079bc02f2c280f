// The batch runner: the largest renders first, within the memory budget,
// and what the jobs report in the order of the jobs whatever order they end
// in.
#include "batch_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvtest {
namespace {

using kv::tool::BatchRunner;
using kv::tool::BatchWork;
using kv::tool::JobReporter;
namespace batch = kv::tool::batch;

// Jobs of the given sizes (nothing: not to render), each reporting what
// happens to it. A job in `untilDone` renders until those jobs are done, one
// in `untilStarted` until those have started.
class FakeWork : public BatchWork {
 public:
  explicit FakeWork(std::vector<std::optional<int64_t>> sizes) : sizes_(std::move(sizes)) {}

  std::optional<int64_t> plan(size_t job, JobReporter& reporter) override {
    reporter.send(batch::Summary{"planned " + std::to_string(job)});
    if (!sizes_[job]) {
      reporter.send(batch::Failure{"no render " + std::to_string(job)});
    }
    return sizes_[job];
  }

  void run(size_t job, JobReporter& reporter) override {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.push_back(job);
    held_ += *sizes_[job];
    ++running_;
    mostHeld_ = std::max(mostHeld_, running_ > 1 ? held_ : 0);
    changed_.notify_all();
    const auto among = [](const std::vector<size_t>& jobs, size_t j) {
      return std::find(jobs.begin(), jobs.end(), j) != jobs.end();
    };
    changed_.wait(lock, [&] {
      return std::all_of(untilDone[job].begin(), untilDone[job].end(),
                         [&](size_t j) { return among(done_, j); }) &&
             std::all_of(untilStarted[job].begin(), untilStarted[job].end(),
                         [&](size_t j) { return among(started_, j); });
    });
    reporter.send(batch::Warning{"rendering " + std::to_string(job)});
    reporter.send(batch::Summary{"rendered " + std::to_string(job)});
    held_ -= *sizes_[job];
    --running_;
    done_.push_back(job);
    changed_.notify_all();
  }

  size_t count() const { return sizes_.size(); }
  std::vector<size_t> started() const { return started_; }
  std::vector<size_t> done() const { return done_; }
  // The most bytes held while more than one job rendered.
  int64_t mostHeld() const { return mostHeld_; }

  std::map<size_t, std::vector<size_t>> untilDone;
  std::map<size_t, std::vector<size_t>> untilStarted;

 private:
  const std::vector<std::optional<int64_t>> sizes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> started_;
  std::vector<size_t> done_;
  int64_t held_ = 0;
  int running_ = 0;
  int64_t mostHeld_ = 0;
};

// Each event as "JOB: TEXT", in the order delivered.
std::vector<std::string> runBatch(FakeWork& work, size_t threads, int64_t budget) {
  BatchRunner::Settings settings;
  settings.threads = threads;
  settings.memoryBudget = budget;
  std::vector<std::string> delivered;
  for (size_t i = 0; i < work.count(); ++i) {
    settings.names.push_back("job" + std::to_string(i));
  }
  BatchRunner(settings).run(work, [&](size_t job, const batch::Event& event) {
    std::string text;
    if (const auto* s = std::get_if<batch::Summary>(&event)) {
      text = s->text;
    } else if (const auto* w = std::get_if<batch::Warning>(&event)) {
      text = w->text;
    } else if (const auto* f = std::get_if<batch::Failure>(&event)) {
      text = f->text;
    }
    delivered.push_back(std::to_string(job) + ": " + text);
  });
  return delivered;
}

// Every job's events, in the order of the jobs.
std::vector<std::string> inJobOrder(const std::vector<std::optional<int64_t>>& sizes) {
  std::vector<std::string> events;
  for (size_t job = 0; job < sizes.size(); ++job) {
    const std::string n = std::to_string(job);
    events.push_back(n + ": planned " + n);
    if (sizes[job]) {
      events.push_back(n + ": rendering " + n);
      events.push_back(n + ": rendered " + n);
    } else {
      events.push_back(n + ": no render " + n);
    }
  }
  return events;
}

const std::vector<std::optional<int64_t>> kSizes = {10, 40, 20, std::nullopt, 40, 30};

TEST(BatchRunner, RendersTheLargestFirstAndTiesInTheirOrder) {
  FakeWork work(kSizes);
  const std::vector<std::string> delivered = runBatch(work, 1, 1000);
  EXPECT_EQ(work.started(), (std::vector<size_t>{1, 4, 5, 2, 0}));
  EXPECT_EQ(delivered, inJobOrder(kSizes));
  EXPECT_EQ(BatchRunner::schedule(kSizes), work.started());
}

// Job 0 renders until every other job is done, and still reports first.
TEST(BatchRunner, ReportsInTheOrderOfTheJobsWhateverOrderTheyEndIn) {
  const std::vector<std::optional<int64_t>> sizes = {50, 10, 20, std::nullopt, 30, 40};
  for (size_t threads : {2, 4, 8}) {
    FakeWork work(sizes);
    work.untilDone[0] = {1, 2, 4, 5};
    const std::vector<std::string> delivered = runBatch(work, threads, 1000);
    EXPECT_EQ(work.done().back(), 0u) << threads << " threads";
    EXPECT_EQ(delivered, inJobOrder(sizes)) << threads << " threads";
  }
}

// 90 is more than the budget: it renders alone. 40 and 40 fit together (the
// first waits for the second), and nothing else beside them.
TEST(BatchRunner, RendersHeldAtOnceFitTheBudgetAndALargerOneRendersAlone) {
  for (size_t threads : {2, 6}) {
    FakeWork work({10, 40, 20, std::nullopt, 40, 30, 90});
    work.untilStarted[1] = {4};
    runBatch(work, threads, 80);
    EXPECT_EQ(work.started().front(), 6u);
    EXPECT_EQ(work.done().front(), 6u);
    EXPECT_LE(work.mostHeld(), 80);
    EXPECT_EQ(work.done().size(), 6u);
  }
}

// Jobs taken up to `most` at once: each chunk as the runner hands it over.
// A chunk holding `failAfter` throws once that job is over.
class ChunkWork : public BatchWork {
 public:
  ChunkWork(std::vector<std::optional<int64_t>> sizes, size_t most)
      : sizes_(std::move(sizes)), most_(most) {}

  std::optional<int64_t> plan(size_t job, JobReporter& reporter) override {
    reporter.send(batch::Summary{"planned " + std::to_string(job)});
    return sizes_[job];
  }
  void run(size_t job, JobReporter& reporter) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back({job});
    reporter.send(batch::Summary{"rendered " + std::to_string(job)});
  }
  size_t together() const override { return most_; }
  void runTogether(const std::vector<size_t>& jobs, std::vector<JobReporter>& reporters) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      chunks_.push_back(jobs);
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
      reporters[i].send(batch::Summary{"rendered " + std::to_string(jobs[i])});
      reporters[i].over();
      if (failAfter && jobs[i] == *failAfter) {
        throw std::runtime_error("broke after " + std::to_string(jobs[i]));
      }
    }
  }

  size_t count() const { return sizes_.size(); }
  std::vector<std::vector<size_t>> chunks() const { return chunks_; }
  std::optional<size_t> failAfter;

 private:
  const std::vector<std::optional<int64_t>> sizes_;
  const size_t most_;
  std::mutex mutex_;
  std::vector<std::vector<size_t>> chunks_;
};

std::vector<std::string> runChunks(ChunkWork& work, size_t threads, int64_t budget) {
  BatchRunner::Settings settings;
  settings.threads = threads;
  settings.memoryBudget = budget;
  for (size_t i = 0; i < work.count(); ++i) {
    settings.names.push_back("job" + std::to_string(i));
  }
  std::vector<std::string> delivered;
  BatchRunner(settings).run(work, [&](size_t job, const batch::Event& event) {
    const auto* s = std::get_if<batch::Summary>(&event);
    const auto* f = std::get_if<batch::Failure>(&event);
    delivered.push_back(std::to_string(job) + ": " + (s ? s->text : f ? f->text : "?"));
  });
  return delivered;
}

// Chunks follow the schedule, hold at most `together` jobs whose sizes fit
// the budget and a quarter of what is left, and shrink as the jobs run out;
// the report keeps the jobs' order.
TEST(BatchRunner, JobsTakenTogetherFollowTheScheduleWithinTheBudget) {
  std::vector<std::optional<int64_t>> sizes;
  for (int64_t i = 0; i < 20; ++i) {
    sizes.push_back(20 - (i * 7) % 20);  // 20, 13, 6, 19, 12, ...
  }
  struct Case {
    int64_t budget;
    std::vector<std::vector<size_t>> chunks;
  };
  const Case cases[] = {
      {1000,
       {{0, 3, 6, 9},
        {12, 15, 18, 1},
        {4, 7, 10},
        {13, 16},
        {19},
        {2},
        {5},
        {8},
        {11},
        {14},
        {17}}},
      {60,
       {{0, 3, 6},
        {9, 12, 15},
        {18, 1, 4},
        {7, 10},
        {13, 16},
        {19},
        {2},
        {5},
        {8},
        {11},
        {14},
        {17}}},
      {25,
       {{0},
        {3},
        {6},
        {9},
        {12},
        {15},
        {18},
        {1, 4},
        {7, 10},
        {13, 16},
        {19},
        {2},
        {5},
        {8},
        {11},
        {14},
        {17}}},
  };
  for (const Case& c : cases) {
    ChunkWork work(sizes, 4);
    const std::vector<std::string> delivered = runChunks(work, 1, c.budget);
    EXPECT_EQ(work.chunks(), c.chunks) << "budget " << c.budget;
    std::vector<std::string> expected;
    for (size_t job = 0; job < sizes.size(); ++job) {
      expected.push_back(std::to_string(job) + ": planned " + std::to_string(job));
      expected.push_back(std::to_string(job) + ": rendered " + std::to_string(job));
    }
    EXPECT_EQ(delivered, expected) << "budget " << c.budget;
  }
}

// With two workers a chunk takes at most an eighth of what is left; a chunk
// that throws fails the jobs it had not ended, and only those.
TEST(BatchRunner, ChunksLeaveJobsForTheOtherWorkersAndAThrowEndsTheRest) {
  const std::vector<std::optional<int64_t>> sizes(32, 10);
  ChunkWork work(sizes, 8);
  work.failAfter = 1;
  const std::vector<std::string> delivered = runChunks(work, 2, 1000);
  const std::vector<std::vector<size_t>> chunks = work.chunks();
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front(), (std::vector<size_t>{0, 1, 2, 3}));
  size_t jobs = 0;
  for (const std::vector<size_t>& chunk : chunks) {
    jobs += chunk.size();
  }
  EXPECT_EQ(jobs, 32u);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "2: broke after 1"), 1);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "3: broke after 1"), 1);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), "1: rendered 1"), 1);
  for (const std::string& line : delivered) {
    EXPECT_TRUE(line.find("broke") == std::string::npos || line.rfind("2: ", 0) == 0 ||
                line.rfind("3: ", 0) == 0)
        << line;
  }
}

}  // namespace
}  // namespace kvtest
