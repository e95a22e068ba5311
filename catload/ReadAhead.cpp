#include "ReadAhead.h"

#include "DayTask.h"
#include "StopSignals.h"

namespace {

// A parcel goes over once it holds this many records, or steps.
constexpr std::size_t parcelRecords = 512;
constexpr std::size_t parcelSteps = 256;
// Parcels read and waiting, at most.
constexpr std::size_t parcelsAhead = 4;

} // namespace

// A task, then the steps of its walk, the last of them its end.
struct ReadAhead::Item {
  std::optional<DayTask> task;
  WalkStep step;
};

ReadAhead::ReadAhead(std::string indexDir, TreeWalk::Options options, Mailbox<DayTask> &tasks)
    : indexDir_(std::move(indexDir)), options_(options), tasks_(tasks)
{
  // The stop signals stay the leader's.
  const SignalsHeldBack heldBack;
  reader_ = std::thread([this] { read(); });
}

ReadAhead::~ReadAhead()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  // The reader may wait for a task: it gets none once the box is closed.
  tasks_.close();
  reader_.join();
}

bool ReadAhead::send(Parcel &parcel)
{
  if (parcel.empty())
    return true;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return parcels_.size() < parcelsAhead || stopped_; });
  if (stopped_)
    return false;
  parcels_.push_back(std::move(parcel));
  parcel.clear();
  lock.unlock();
  changed_.notify_all();
  return true;
}

void ReadAhead::read() noexcept
{
  Parcel parcel;
  std::size_t records = 0;
  try {
    for (;;) {
      std::optional<DayTask> task = tasks_.tryPop();
      if (!task) {
        // Nothing read is held back while the reader waits for more.
        if (!send(parcel))
          break;
        records = 0;
        task = tasks_.pop();
        if (!task)
          break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
          break;
        for (std::vector<DayRecord> &rows : back_)
          pool_.rows.push_back(std::move(rows));
        back_.clear();
      }
      TreeWalk walk(indexDir_, options_, task->dayFile, pool_);
      parcel.push_back(Item{std::move(task), WalkStep{}});
      for (bool end = false; !end;) {
        WalkStep step = walk.next();
        end = step.kind == WalkStep::Kind::end;
        records += step.rows.size();
        parcel.push_back(Item{std::nullopt, std::move(step)});
        if (records >= parcelRecords || parcel.size() >= parcelSteps) {
          if (!send(parcel))
            return;
          records = 0;
        }
      }
    }
    send(parcel);
  } catch (...) {
    // Out of memory, or a thread that could not be had: the worker fails
    // with it, once it has stored what came before.
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readerDone_ = true;
  }
  changed_.notify_all();
}

// The next parcel, into taken_; false when none came in time, or none will.
bool ReadAhead::take(std::chrono::milliseconds wait)
{
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, wait, [this] { return !parcels_.empty() || readerDone_; });
  if (parcels_.empty() && failure_)
    std::rethrow_exception(failure_);
  if (parcels_.empty())
    return false;
  // The parcel taken before is spent: its rows went on with its steps.
  taken_ = std::move(parcels_.front());
  parcels_.pop_front();
  at_ = 0;
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::optional<DayTask> ReadAhead::nextTask(std::chrono::milliseconds wait)
{
  for (;;) {
    if (at_ == taken_.size() && !take(wait))
      return std::nullopt;
    Item &item = taken_[at_++];
    if (item.task)
      return std::move(item.task);
    // A step of a task the worker did not begin.
    if (!item.step.rows.empty())
      giveBack(std::move(item.step.rows));
  }
}

WalkStep ReadAhead::next()
{
  if (at_ == taken_.size() && !take(std::chrono::hours(24 * 365)))
    throw std::string("The walk of the tree ended without its last step.");
  Item &item = taken_[at_++];
  if (item.task)
    throw std::logic_error("the steps read ahead ran into the next task");
  return std::move(item.step);
}

void ReadAhead::giveBack(std::vector<DayRecord> rows)
{
  std::lock_guard<std::mutex> lock(mutex_);
  back_.push_back(std::move(rows));
}
