#include "Worker.h"

#include <algorithm>

#include <qeldb>

#include "CheckDayWriter.h"
#include "DayLoop.h"
#include "ReplaceDate.h"
#include "ServerWarnings.h"

namespace {

// How long a worker with days waiting for a commit waits for its next task
// before it commits them, so that their stored lines are not held back.
// The days wait in the client alone: the server sees their transaction
// only with its commit.
constexpr std::chrono::milliseconds idleCommit(20);
// Tasks told in one news at most: the leader, woken by each news, then
// hands out more while the worker goes on with those it has.
constexpr std::size_t tasksANews = 32;

// A failure the worker has told the leader already.
struct Told {
};

// Whether a date of several day files was held whole when the run began:
// the header of its first day file tells what the tree has of the date.
bool heldWhenBegun(const std::string &indexDir, const WalkStep &dayFile, LoadedDays &loaded, RowPool &pool)
{
  TreeWalk walk(indexDir, TreeWalk::Options{1, 1, true}, dayFile, pool);
  const WalkStep opened = walk.next();
  return opened.kind == WalkStep::Kind::dayOpened &&
         loaded.heldWhenBegun(opened.indexDate, opened.recordsOfDate, opened.dayFilesOfDate);
}

} // namespace

Worker::Worker(std::unique_ptr<TDatabase> database, TDatabase &connection, const WorkerSetup &setup,
               Mailbox<DayTask> &tasks, Mailbox<WorkerNews> &news)
    : owned_(std::move(database)), connection_(connection), setup_(setup), tasks_(tasks), news_(news),
      bulk_(nullptr)
{
  if (setup.check) {
    writer_ = std::make_unique<CheckDayWriter>(std::make_unique<ArchiveRows>(connection), notes_, setup.systemId,
                                               setup.held);
  } else {
    auto bulk = std::make_unique<BulkDayWriter>(connection, notes_, setup.systemId,
                                                !setup.skipLoaded && !setup.replace && !setup.keepGoing);
    bulk_ = bulk.get();
    writer_ = std::move(bulk);
  }
  if (setup.readAhead)
    ahead_ = std::make_unique<ReadAhead>(setup.indexDir, workerPieces, tasks_);
}

// The writer ends (rolling back what it holds) before the connection closes.
Worker::~Worker() = default;

void Worker::send()
{
  for (Note &warned : serverWarningNotes(connection_, at_))
    notes_.add(std::move(warned));
  // The notes wait in notes_ alone until they go.
  pending_.notes = notes_.take();
  if (pending_.taken.empty() && pending_.datesDone.empty() && pending_.givenBack.empty() && pending_.notes.empty() &&
      !pending_.failure && !pending_.finished)
    return;
  news_.push(std::exchange(pending_, {}));
}

void Worker::walkDay(const WalkStep &dayFile, DayWriter &writer, Notes &notes, LoadedDays *loaded)
{
  const bool byDate = setup_.skipLoaded || setup_.check || setup_.replace;
  std::optional<TreeWalk> ownWalk;
  if (!ahead_)
    ownWalk.emplace(setup_.indexDir, TreeWalk::Options{workerPieces.pieceRecords, workerPieces.pieceOffsets, byDate},
                    dayFile, rowPool_);
  StepSource &walk = ahead_ ? static_cast<StepSource &>(*ahead_) : *ownWalk;
  // A large day's notes go out piece by piece, so that neither the worker
  // nor the leader holds a whole day's. Notes not the worker's own are
  // asides, not sent, and their walk is not where the worker is.
  WalkPosition aside;
  DayLoop loop{walk, writer, &notes == &notes_ ? at_ : aside, notes, loaded, [this, &notes] {
                 if (&notes == &notes_)
                   send();
                 else
                   notes.take();
               },
               // A check goes on past a day file it cannot read, and says
               // so; a date stored anew is whole or not at all: one of its
               // day files unread, found as it is judged, leaves it out.
               (setup_.keepGoing || setup_.check) && (!setup_.replace || &writer != bulk_)};
  try {
    importSteps(loop);
  } catch (...) {
    treeFailed_ = loop.treeFailed;
    throw;
  }
}

void Worker::store(DayTask &task)
{
  LoadedDays loaded(setup_.systemId, setup_.held);
  const std::string indexDate = indexDateOf(task.dayFile.month, task.dayFile.name);
  treeFailed_ = false;
  try {
    if (setup_.check) {
      // The comparing writer goes from one day file of the date to the next.
      walkDay(task.dayFile, *writer_, notes_, nullptr);
      for (const WalkStep &more : task.moreOfDate)
        walkDay(more, *writer_, notes_, nullptr);
    } else if (setup_.replace || !task.moreOfDate.empty()) {
      std::vector<const WalkStep *> files{&task.dayFile};
      for (const WalkStep &more : task.moreOfDate)
        files.push_back(&more);
      storeDate(setup_.replace ? DateMode::replace : DateMode::complete, files, *bulk_, notes_, setup_.systemId,
                  [this](const WalkStep &dayFile, DayWriter &writer, Notes &notes) {
                    walkDay(dayFile, writer, notes, nullptr);
                  },
                  !setup_.replace && setup_.held && heldWhenBegun(setup_.indexDir, task.dayFile, loaded, rowPool_));
    } else {
      walkDay(task.dayFile, *writer_, notes_, setup_.skipLoaded ? &loaded : nullptr);
    }
    // The date's lock goes with the transaction: another day file of the
    // date is handed out only once it is let go.
    if (!task.dayFile.sameDate.empty())
      writer_->finish();
  } catch (...) {
    // Told before anything is cleaned up, so that the leader begins no more
    // days meanwhile. A tree that cannot be read leaves the days ended
    // before it to be stored; a failed statement or commit, the earliest
    // day not committed.
    const long long day = task.dayFile.day;
    pending_.failedDay = treeFailed_ ? day : std::min(day, writer_->firstUncommittedDay());
    pending_.failure = std::current_exception();
    pending_.datesDone.push_back(indexDate);
    send();
    if (treeFailed_) {
      writer_->stopAtTreeFailure();
      send();
    }
    throw Told{};
  }
  pending_.datesDone.push_back(indexDate);
}

void Worker::run() noexcept
{
  try {
    auto nextTask = [this](std::chrono::milliseconds wait) {
      return ahead_ ? ahead_->nextTask(wait) : tasks_.pop(wait);
    };
    for (;;) {
      std::optional<DayTask> task = nextTask(std::chrono::milliseconds(0));
      if (!task) {
        // The leader hears what was done before the worker waits.
        send();
        task = nextTask(writer_->daysWaiting() ? idleCommit : std::chrono::hours(24 * 365));
      }
      // The leader took back what was not begun: what was read ahead is not
      // begun either, and goes back too.
      if (task && tasks_.takenBack()) {
        pending_.givenBack.push_back(std::move(*task));
        task.reset();
      }
      if (!task) {
        // No task came in a moment, or none will come: the days waiting are committed.
        if (!writer_->daysWaiting())
          break;
        writer_->finish();
        continue;
      }
      pending_.taken.push_back(task->dayFile.day);
      for (const WalkStep &more : task->moreOfDate)
        pending_.taken.push_back(more.day);
      store(*task);
      if (pending_.taken.size() >= tasksANews)
        send();
    }
    writer_->finish();
  } catch (const Told &) {
  } catch (...) {
    // A commit of days waiting failed between day files.
    pending_.failedDay = writer_->firstUncommittedDay();
    pending_.failure = std::current_exception();
  }
  pending_.finished = true;
  send();
}
