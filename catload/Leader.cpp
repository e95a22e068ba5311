#include "Leader.h"

#include <chrono>
#include <climits>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <qeldb>

#include "RunLedger.h"
#include "RunReport.h"
#include "StopSignals.h"
#include "TraceOutput.h"
#include "TreeWalk.h"
#include "Worker.h"

namespace {

// How far the walk may run ahead of the earliest day not settled: the trace
// of the days after it is held in memory till its turn.
constexpr long long daysAhead = 1024;
// Day files waiting for each worker: enough for a worker to go on with
// while the leader, woken by its news, hands out more.
constexpr std::size_t tasksWaiting = 64;
// How often a leader waiting for news looks for a stop signal.
constexpr std::chrono::milliseconds stopCheck(100);

class Leader {
public:
  Leader(const CommandLine &line, RunReport &report, std::size_t workers, std::shared_ptr<const HeldDates> held)
      : line_(line), report_(report), output_(report.output()), ledger_(report.ledger()),
        setup_{line.indexDir,   line.systemId, line.skipLoaded, line.keepGoing, line.check, line.replace,
               std::move(held), workers == 1 && !line.skipLoaded && !line.check && !line.replace},
        workers_(workers), walk_(line.indexDir, TreeWalk::Options{1, 1, true, false})
  {
  }
  ~Leader();

  void start(TDatabase &database, const OpenDatabase &openMore);
  void run();

private:
  void handOut();
  bool gather(const std::string &indexDate);
  void listed(const WalkStep &dayFile);
  void hear(WorkerNews &news) noexcept;
  void tell(std::vector<Note> &&notes);
  void fail(long long day, std::exception_ptr failure) noexcept;
  void stopHandingOut(bool takeBack) noexcept;
  void takeBack() noexcept;
  void forget(const DayTask &task) noexcept;
  void join() noexcept;

  const CommandLine &line_;
  RunReport &report_;
  TraceOutput &output_;
  RunLedger &ledger_;
  const WorkerSetup setup_;
  const std::size_t workers_;
  Mailbox<DayTask> tasks_;
  Mailbox<WorkerNews> news_;
  std::vector<std::unique_ptr<Worker>> workerList_;
  std::vector<std::thread> threads_;
  std::size_t running_ = 0; // workers not finished

  TreeWalk walk_;
  bool handing_ = true;
  std::optional<WalkStep> next_; // listed, not handed out yet
  // --replace, --skip-loaded: a date's day files go to one worker together
  // (ReplaceDate.h). Those listed
  // while the date's others are still to come, and those that go with next_.
  std::map<std::string, std::vector<WalkStep>> gathering_;
  std::vector<WalkStep> moreOfNext_;
  std::vector<Note> months_;                      // listed since the last day file
  std::map<long long, std::vector<Note>> listed_; // months and day file of each handed out, not taken
  std::multiset<std::string> datesOut_;          // handed out, not ended
  std::map<long long, std::exception_ptr> failures_;
  bool stopped_ = false;
};

// Only when starting the workers failed: none has taken a task.
Leader::~Leader()
{
  takeBack();
  join();
}

void Leader::join() noexcept
{
  tasks_.close();
  for (std::thread &thread : threads_)
    if (thread.joinable())
      thread.join();
}

void Leader::start(TDatabase &database, const OpenDatabase &openMore)
{
  // Each connection is handed to its writer, which ends the connection's
  // transaction, before the next is opened: none idles in a transaction
  // while others connect, and a pooler with fewer connections than workers
  // still serves them all. A table the bulk path cannot take stops the run
  // before anything is stored.
  workerList_.push_back(std::make_unique<Worker>(nullptr, database, setup_, tasks_, news_));
  for (std::size_t i = 1; i < workers_; ++i) {
    std::unique_ptr<TDatabase> more = openMore();
    TDatabase &connection = *more;
    workerList_.push_back(std::make_unique<Worker>(std::move(more), connection, setup_, tasks_, news_));
  }
  // Stop signals are the leader's: a worker's thread never takes one, so
  // that the signal breaks off whatever wait the leader is in.
  const SignalsHeldBack heldBack;
  for (const auto &worker : workerList_) {
    try {
      threads_.emplace_back([&worker] { worker->run(); });
    } catch (const std::system_error &error) {
      join();
      throw std::string("A worker could not be started: ") + error.what();
    }
    ++running_;
  }
}

// Hands out day files and hears the workers until every worker is done,
// whatever fails on the way: the run's outcome is told only once no day is
// in flight any more.
void Leader::run()
{
  while (running_ > 0) {
    if (handing_) {
      try {
        handOut();
      } catch (...) {
        fail(LLONG_MAX, std::current_exception());
        stopHandingOut(true);
      }
    }
    if (!stopped_ && stopRequested()) {
      stopped_ = true;
      stopHandingOut(true);
    }
    std::optional<WorkerNews> news = news_.pop(stopCheck);
    if (news)
      hear(*news);
  }
  join();
  // Every worker ended while day files were still to be handed out: they
  // are not stored, and the run says so.
  if (handing_ && !stopped_ && failures_.empty())
    fail(LLONG_MAX, std::make_exception_ptr(std::string("The workers ended before the whole tree was stored.")));
  try {
    output_.releaseAll();
  } catch (...) {
    fail(output_.earliestOpen(), std::current_exception());
  }
  if (stopped_)
    throw stopMessage();
  if (!failures_.empty())
    std::rethrow_exception(failures_.begin()->second);
}

// Lists and hands out day files while a worker can take one: a few waiting
// for each worker, so that none runs dry while the leader writes the trace,
// no other day file of the same date out, and the trace not held too far
// ahead.
void Leader::handOut()
{
  while (handing_) {
    if (!next_) {
      WalkStep step = walk_.next();
      switch (step.kind) {
      case WalkStep::Kind::month:
        // Told with the first day file after it.
        months_.push_back(Note{Note::Kind::month, step.day + 1, 0, std::move(step.name)});
        continue;
      case WalkStep::Kind::dayFile:
        next_ = std::move(step);
        break;
      case WalkStep::Kind::failed:
        // The days listed before it are stored still.
        tell(std::exchange(months_, {}));
        fail(step.day + 1, step.failure);
        stopHandingOut(false);
        return;
      default:
        tell(std::exchange(months_, {}));
        stopHandingOut(false);
        return;
      }
    }
    const std::string indexDate = indexDateOf(next_->month, next_->name);
    if ((line_.replace || line_.skipLoaded || line_.check) && !next_->sameDate.empty() && moreOfNext_.empty() &&
        !gather(indexDate))
      continue;
    if (tasks_.size() >= tasksWaiting * workers_ || datesOut_.count(indexDate) > 0 ||
        next_->day - output_.earliestOpen() >= daysAhead)
      return;
    if (moreOfNext_.empty())
      listed(*next_);
    datesOut_.insert(indexDate);
    tasks_.push(DayTask{std::move(*next_), std::exchange(moreOfNext_, {})});
    next_.reset();
  }
}

// A day file on its way to a worker: it is told once the worker takes it,
// with the months listed before it, and the report times it from now.
void Leader::listed(const WalkStep &dayFile)
{
  std::vector<Note> &notes = listed_[dayFile.day] = std::exchange(months_, {});
  notes.push_back(Note{Note::Kind::dayFile, dayFile.day, 0, dayFile.month + "/" + dayFile.name});
  report_.dayFileHandedOut(dayFile.day, notes.back().text);
}

// Takes the day file listed into its date's; true once the date's last day
// file is listed, the first then in next_ and the others in moreOfNext_.
bool Leader::gather(const std::string &indexDate)
{
  std::vector<WalkStep> &date = gathering_[indexDate];
  listed(*next_);
  date.push_back(std::move(*next_));
  next_.reset();
  if (date.size() <= date.front().sameDate.size())
    return false;
  next_ = std::move(date.front());
  moreOfNext_.assign(std::make_move_iterator(date.begin() + 1), std::make_move_iterator(date.end()));
  gathering_.erase(indexDate);
  return true;
}

// Once the trace cannot be written the run stops, and the lines after are
// dropped while the ledger goes on (RunReport).
void Leader::tell(std::vector<Note> &&notes) { report_.apply(std::move(notes)); }

// Never throws: whatever it cannot do fails the run, and the news of the
// days in flight is still heard to its end.
void Leader::hear(WorkerNews &news) noexcept
{
  try {
    for (const long long day : news.taken) {
      const auto notes = listed_.find(day);
      if (notes != listed_.end()) {
        std::vector<Note> told = std::move(notes->second);
        listed_.erase(notes);
        tell(std::move(told));
      }
    }
  } catch (...) {
    fail(output_.earliestOpen(), std::current_exception());
    stopHandingOut(true);
  }
  for (const DayTask &task : news.givenBack)
    forget(task);
  for (const std::string &indexDate : news.datesDone) {
    const auto out = datesOut_.find(indexDate);
    if (out != datesOut_.end())
      datesOut_.erase(out);
  }
  try {
    report_.apply(std::move(news.notes));
  } catch (...) {
    // The trace cannot be written: the run stops.
    fail(output_.earliestOpen(), std::current_exception());
    stopHandingOut(true);
  }
  if (news.failure) {
    fail(news.failedDay, news.failure);
    stopHandingOut(true);
  }
  if (news.finished)
    --running_;
}

// Day files handed out and not taken yet come back, never told.
void Leader::takeBack() noexcept
{
  for (const DayTask &task : tasks_.takeBack())
    forget(task);
}

// A task taken back before it was begun: never told.
void Leader::forget(const DayTask &task) noexcept
{
  listed_.erase(task.dayFile.day);
  report_.dayFileTakenBack(task.dayFile.day);
  for (const WalkStep &more : task.moreOfDate) {
    listed_.erase(more.day);
    report_.dayFileTakenBack(more.day);
  }
  const auto out = datesOut_.find(indexDateOf(task.dayFile.month, task.dayFile.name));
  if (out != datesOut_.end())
    datesOut_.erase(out);
}

void Leader::fail(long long day, std::exception_ptr failure) noexcept
{
  try {
    ledger_.failedAt(day);
    failures_.emplace(day, std::move(failure));
  } catch (...) {
    // Out of memory: the failure told is another's, the ledger still true.
  }
}

// No more days are begun: those not taken yet come back (takeBack), or,
// when the listing itself failed, are stored still.
void Leader::stopHandingOut(bool takeBack) noexcept
{
  if (takeBack)
    this->takeBack();
  handing_ = false;
  next_.reset();
  moreOfNext_.clear();
  for (const auto &date : gathering_)
    for (const WalkStep &listed : date.second)
      report_.dayFileTakenBack(listed.day);
  gathering_.clear();
  tasks_.close();
}

} // namespace

void leadWorkers(const CommandLine &line, int workers, TDatabase &database, const OpenDatabase &openMore,
                 RunReport &report, std::shared_ptr<const HeldDates> held)
{
  Leader leader(line, report, static_cast<std::size_t>(workers), std::move(held));
  leader.start(database, openMore);
  leader.run();
}
