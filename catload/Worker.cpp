#include "Worker.h"

#include <algorithm>

#include <qeldb>

#include "CheckDayWriter.h"
#include "DayLoop.h"
#include "ReplaceDate.h"

namespace {

// Rows are read and written in pieces of this many records, or of about as
// many page offsets: memory stays flat however large a day.
constexpr std::size_t pieceRecords = 512;
constexpr std::size_t pieceOffsets = 256 * 1024;
// How long a worker with days waiting for a commit waits for the next day
// file before it commits them: the leader may be held up writing the trace,
// and no session may idle in a transaction meanwhile (a server's
// idle_in_transaction_session_timeout would end it), nor hold back the
// trace of the other workers' days.
constexpr std::chrono::milliseconds idleCommit(20);

// A failure the worker has told the leader already.
struct Told {
};

} // namespace

Worker::Worker(std::unique_ptr<TDatabase> database, TDatabase &connection, const WorkerSetup &setup,
               Mailbox<DayTask> &tasks, Mailbox<WorkerNews> &news)
    : owned_(std::move(database)), setup_(setup), tasks_(tasks), news_(news), trace_(notes_),
      bulk_(nullptr)
{
  if (setup.check) {
    writer_ = std::make_unique<CheckDayWriter>(std::make_unique<ArchiveRows>(connection), trace_, notes_,
                                               setup.systemId);
  } else {
    auto bulk = std::make_unique<BulkDayWriter>(connection, trace_, notes_, setup.systemId,
                                                !setup.skipLoaded && !setup.replace);
    bulk_ = bulk.get();
    writer_ = std::move(bulk);
  }
}

// The writer ends (rolling back what it holds) before the connection closes.
Worker::~Worker() = default;

void Worker::send(WorkerNews::Kind kind, long long day, std::string indexDate)
{
  news_.push(WorkerNews{kind, day, std::move(indexDate), notes_.take(), nullptr});
}

void Worker::walkDay(const WalkStep &dayFile, DayWriter &writer, Trace &trace, Notes &notes, LoadedDays *loaded)
{
  const bool byDate = setup_.skipLoaded || setup_.check || setup_.replace;
  TreeWalk walk(setup_.indexDir, TreeWalk::Options{pieceRecords, pieceOffsets, byDate}, dayFile);
  // Notes not the worker's own are asides, not sent.
  DayLoop loop{walk, writer, trace, notes, loaded, [this, &notes] {
                 if (&notes == &notes_)
                   send(WorkerNews::Kind::notes);
                 else
                   notes.take();
               },
               // A date stored anew or compared is whole or not at all.
               setup_.keepGoing && !setup_.check && !setup_.replace};
  try {
    importSteps(loop);
  } catch (...) {
    treeFailed_ = loop.treeFailed;
    throw;
  }
}

void Worker::store(DayTask &task)
{
  LoadedDays loaded(setup_.systemId);
  const std::string indexDate = indexDateOf(task.dayFile.month, task.dayFile.name);
  if (task.judged) {
    loaded.remember(indexDate, *task.judged);
    writer_->resumeDate(*task.judged);
  }
  treeFailed_ = false;
  try {
    if (setup_.replace || !task.moreOfDate.empty()) {
      std::vector<const WalkStep *> files{&task.dayFile};
      for (const WalkStep &more : task.moreOfDate)
        files.push_back(&more);
      storeDate(setup_.replace ? DateMode::replace : DateMode::complete, files, *bulk_, trace_, notes_, setup_.systemId,
                  [this](const WalkStep &dayFile, DayWriter &writer, Trace &trace, Notes &notes) {
                    walkDay(dayFile, writer, trace, notes, nullptr);
                  });
    } else {
      walkDay(task.dayFile, *writer_, trace_, notes_, setup_.skipLoaded ? &loaded : nullptr);
    }
  } catch (...) {
    // Told before anything is cleaned up, so that the leader begins no more
    // days meanwhile. A tree that cannot be read leaves the days ended
    // before it to be stored; a failed statement or commit, the earliest
    // day not committed.
    const long long day = task.dayFile.day;
    WorkerNews failed{WorkerNews::Kind::failed, treeFailed_ ? day : std::min(day, writer_->firstUncommittedDay()),
                      indexDate, notes_.take(), std::current_exception()};
    news_.push(std::move(failed));
    if (treeFailed_)
      writer_->stopAtTreeFailure();
    throw Told{};
  }
  // The date's lock goes with the transaction: another day file of the date
  // is handed out only once it is let go.
  if (!task.dayFile.sameDate.empty())
    writer_->finish();
  send(WorkerNews::Kind::ended, task.dayFile.day, indexDate);
}

void Worker::run() noexcept
{
  try {
    for (;;) {
      std::optional<DayTask> task = tasks_.pop(writer_->daysWaiting() ? idleCommit : std::chrono::milliseconds(0));
      if (!task) {
        if (writer_->daysWaiting()) {
          writer_->finish();
          send(WorkerNews::Kind::notes);
        }
        task = tasks_.pop();
        if (!task)
          break;
      }
      send(WorkerNews::Kind::began, task->dayFile.day);
      for (const WalkStep &more : task->moreOfDate)
        send(WorkerNews::Kind::began, more.day);
      store(*task);
    }
    writer_->finish();
  } catch (const Told &) {
  } catch (...) {
    // A commit of days waiting failed between day files.
    news_.push(WorkerNews{WorkerNews::Kind::failed, writer_->firstUncommittedDay(), std::string(), notes_.take(),
                          std::current_exception()});
  }
  send(WorkerNews::Kind::finished);
}
