#include "Worker.h"

#include <algorithm>

#include <qeldb>

#include "CheckDayWriter.h"
#include "DayLoop.h"
#include "ReplaceDate.h"
#include "ServerWarnings.h"

namespace {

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
               Mailbox<DayTask> &tasks, Mailbox<WorkerNews> &news, StepStream *stream)
    : owned_(std::move(database)), connection_(connection), stream_(stream), setup_(setup), tasks_(tasks),
      news_(news), trace_(notes_), bulk_(nullptr)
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
  for (Note &warned : serverWarningNotes(connection_, trace_))
    notes_.add(std::move(warned));
  news_.push(WorkerNews{kind, day, std::move(indexDate), notes_.take(), nullptr});
}

void Worker::walkDay(const WalkStep &dayFile, DayWriter &writer, Trace &trace, Notes &notes, LoadedDays *loaded)
{
  const bool byDate = setup_.skipLoaded || setup_.check || setup_.replace;
  TreeWalk walk(setup_.indexDir, TreeWalk::Options{workerPieces.pieceRecords, workerPieces.pieceOffsets, byDate}, dayFile,
                rowPool_);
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

namespace {

// The steps the leader reads ahead; taking one makes room for the next, of
// which the leader is told.
class StreamedSteps final : public StepSource {
public:
  // idle: commits the days waiting for a commit, if any, when no step comes
  // within a moment.
  StreamedSteps(StepStream &stream, const std::function<void()> &roomMade, DayWriter &writer,
                const std::function<void()> &idle)
      : stream_(stream), roomMade_(roomMade), writer_(writer), idle_(idle)
  {
  }
  WalkStep next() override
  {
    std::optional<WalkStep> step =
        stream_.steps.pop(writer_.daysWaiting() ? idleCommit : std::chrono::milliseconds(0));
    if (!step) {
      idle_();
      step = stream_.steps.pop();
    }
    if (!step)
      throw std::string("The walk of the tree ended without its last step.");
    if (stream_.steps.size() + 1 == StepStream::ahead)
      roomMade_();
    return std::move(*step);
  }
  // Whatever is left of a day is read ahead anyway: only days that are
  // stored are streamed.
  void skipDay() override {}
  void giveBack(std::vector<DayRecord> rows) override { stream_.rowsBack.push(std::move(rows)); }

private:
  StepStream &stream_;
  const std::function<void()> &roomMade_;
  DayWriter &writer_;
  const std::function<void()> &idle_;
};

} // namespace

// The whole walk in one loop, as a default run takes it: its own lines of
// months and day files included.
void Worker::storeStream()
{
  const std::function<void()> sendNotes = [this] { send(WorkerNews::Kind::notes); };
  const std::function<void()> commitWaiting = [this] {
    if (writer_->daysWaiting()) {
      writer_->finish();
      send(WorkerNews::Kind::notes);
    }
  };
  StreamedSteps steps(*stream_, sendNotes, *writer_, commitWaiting);
  DayLoop loop{steps, *writer_, trace_, notes_, nullptr, sendNotes};
  try {
    importSteps(loop);
  } catch (...) {
    const long long day = trace_.day();
    news_.push(WorkerNews{WorkerNews::Kind::failed, loop.treeFailed ? day : std::min(day, writer_->firstUncommittedDay()),
                          std::string(), notes_.take(), std::current_exception()});
    if (loop.treeFailed)
      writer_->stopAtTreeFailure();
    throw Told{};
  }
}

void Worker::run() noexcept
{
  try {
    if (stream_)
      storeStream();
    for (; !stream_;) {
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
