#include "Jobs.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <functional>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <qeldb>

#include "BulkDayWriter.h"
#include "ReadAhead.h"
#include "RunLedger.h"
#include "Trace.h"

namespace {

// How far the walk may run ahead of the earliest day still being stored: the
// trace of the days after it is held in memory till its turn.
constexpr long long daysAhead = 1024;

class Jobs {
public:
  Jobs(const JobsRun &run, std::size_t jobs) : run_(run), jobs_(jobs) {}
  void run();

private:
  void handOut(); // the walk, on the calling thread
  // One job's own: its pen on the trace and its connection's writer.
  struct Job {
    Job(const JobsRun &run, TDatabase &database)
        : trace(run.output), writer(database, trace, run.ledger, run.line.systemId, !run.line.skipLoaded)
    {
    }
    Trace trace;
    BulkDayWriter writer;
  };
  void work(Job &job);
  // Waits for a day file to store, doing `beforeWaiting` first when there is
  // none yet; false when there are no more.
  bool take(WalkStep &dayFile, const std::function<void()> &beforeWaiting);
  void done(const WalkStep &dayFile);
  void failed(long long day, std::exception_ptr failure);

  const JobsRun &run_;
  const std::size_t jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WalkStep> ready_;
  std::multiset<std::string> datesStored_; // being stored by a job now
  bool walked_ = false;
  std::map<long long, std::exception_ptr> failures_; // by day
};

void Jobs::failed(long long day, std::exception_ptr failure)
{
  run_.ledger.failedAt(day);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.emplace(day, std::move(failure));
  }
  changed_.notify_all();
}

bool Jobs::take(WalkStep &dayFile, const std::function<void()> &beforeWaiting)
{
  std::unique_lock<std::mutex> lock(mutex_);
  if (ready_.empty() && !walked_ && failures_.empty()) {
    lock.unlock();
    beforeWaiting();
    lock.lock();
    // What it settled may let the walk go on.
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return !ready_.empty() || walked_ || !failures_.empty(); });
  if (!failures_.empty() || ready_.empty())
    return false;
  dayFile = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

void Jobs::done(const WalkStep &dayFile)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    datesStored_.erase(datesStored_.find(indexDateOf(dayFile.month, dayFile.name)));
  }
  changed_.notify_all();
}

void Jobs::work(Job &job)
{
  BulkDayWriter &writer = job.writer;
  long long day = 0;
  try {
    WalkStep dayFile;
    // Days waiting for a commit hold back the trace of every later day: an
    // idle job commits them.
    while (take(dayFile, [&] { writer.finish(); })) {
      day = dayFile.day;
      InlineSteps steps(run_.line.indexDir,
                        TreeWalk::Options{ReadAhead::pieceRecords, ReadAhead::pieceOffsets, run_.loaded != nullptr},
                        dayFile);
      RunParts parts{steps, writer, job.trace, run_.progress, run_.loaded, run_.ledger};
      importSteps(parts);
      // The date's lock goes with the transaction: another day file of the
      // date is handed out only once it is let go.
      if (!dayFile.sameDate.empty())
        writer.finish();
      done(dayFile);
    }
    writer.finish();
  } catch (...) {
    // The failure is at the earliest day the job had not committed: a commit
    // that failed carried the days waiting before it.
    failed(std::min(day, writer.firstUncommittedDay()), std::current_exception());
  }
}

void Jobs::handOut()
{
  Trace trace(run_.output);
  // Day files that share a date are named with each, to store them in turn.
  TreeWalk walk(run_.line.indexDir, TreeWalk::Options{1, 1, true, false});
  for (;;) {
    WalkStep step = walk.next();
    if (step.kind == WalkStep::Kind::end)
      return;
    if (step.kind == WalkStep::Kind::failed) {
      failed(step.day + 1, step.failure);
      return;
    }
    if (step.kind == WalkStep::Kind::month) {
      trace.atDay(step.day + 1);
      trace.line("month: ", step.name);
      continue;
    }
    trace.atDay(step.day);
    trace.line("\tidx: ", step.name);
    // A job free, no other storing a day file of the same date, and the
    // trace not held too far ahead.
    const std::string indexDate = indexDateOf(step.month, step.name);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return !failures_.empty() || (ready_.empty() && datesStored_.count(indexDate) == 0 &&
                                    step.day - run_.output.earliestOpen() < daysAhead);
    });
    if (!failures_.empty())
      return;
    datesStored_.insert(indexDate);
    ready_.push_back(std::move(step));
    changed_.notify_all();
  }
}

void Jobs::run()
{
  // Every connection is open, and its writer ready, before the first day is
  // stored; the writers end (rolling back what they hold) before their
  // connections close.
  std::vector<std::unique_ptr<TDatabase>> more;
  for (std::size_t i = 1; i < jobs_; ++i)
    more.push_back(run_.openMore());
  std::vector<std::unique_ptr<Job>> jobs;
  jobs.push_back(std::make_unique<Job>(run_, run_.database));
  for (const auto &database : more)
    jobs.push_back(std::make_unique<Job>(run_, *database));

  std::vector<std::thread> threads;
  for (const auto &job : jobs)
    threads.emplace_back([this, &job] { work(*job); });
  try {
    handOut();
  } catch (...) {
    failed(LLONG_MAX, std::current_exception());
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    walked_ = true;
  }
  changed_.notify_all();
  for (std::thread &thread : threads)
    thread.join();
  if (!failures_.empty())
    std::rethrow_exception(failures_.begin()->second);
}

} // namespace

void importInJobs(const JobsRun &run)
{
  Jobs jobs(run, static_cast<std::size_t>(run.line.jobs));
  jobs.run();
}
