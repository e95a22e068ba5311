/*
 * Runs the tree walk on a thread of its own and passes its steps to one consumer through two
 * queues. The thread pushes into ready_ under the mutex; next() swaps the whole of ready_ into
 * taken_ and serves from there without locking. Answers flow back through decide(), which speaks
 * for the day next() opened last, so both must be called from the same thread. One condition
 * variable serves both sides, and the two waiting flags spare needless wake-ups.
 */
#include "ReadAhead.h"

#include <stdexcept>

// thread_ is declared last, so walkTree() starts once the other members are built. With decisions,
// decidedStore_ starts false, which makes the thread wait at the first day.
ReadAhead::ReadAhead(std::string indexDir, bool countSharedDates, bool decisions)
    : walk_(std::move(indexDir), TreeWalk::Options{pieceRecords, pieceOffsets, countSharedDates}),
      decisions_(decisions), decidedStore_(!decisions), thread_([this] { walkTree(); })
{
}

ReadAhead::~ReadAhead()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

WalkStep ReadAhead::next()
{
  for (;;) {
    if (taken_.empty()) {
      std::unique_lock<std::mutex> lock(mutex_);
      consumerWaits_ = true;
      changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
      consumerWaits_ = false;
      // Empty here means the thread has finished: steps already handed on are served before a lost
      // failure is thrown.
      if (ready_.empty()) {
        if (lostFailure_)
          std::rethrow_exception(lostFailure_);
        throw std::logic_error("the walk ended without its last step");
      }
      taken_.swap(ready_);
      if (producerWaits_)
        changed_.notify_all();
    }
    WalkStep step = std::move(taken_.front());
    taken_.pop_front();
    // Rows of a day decided against were read ahead for nothing.
    if (step.kind == WalkStep::Kind::records && step.day == skippedDay_)
      continue;
    if (step.kind == WalkStep::Kind::dayOpened)
      openedDay_ = step.day;
    return step;
  }
}

void ReadAhead::decide(bool store)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    decidedDay_ = openedDay_;
    decidedStore_ = store;
    if (!store)
      skippedDay_ = openedDay_;
  }
  changed_.notify_all();
}

bool ReadAhead::hand(WalkStep step)
{
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (consumerWaits_ && ready_.size() >= stepsAhead)
      changed_.notify_all();
    producerWaits_ = true;
    changed_.wait(lock, [this] { return ready_.size() < stepsAhead || stopping_; });
    producerWaits_ = false;
    if (stopping_)
      return false;
    ready_.push_back(std::move(step));
    // A waiting consumer is woken for a few steps at once; the thread wakes
    // it before it waits itself, and at the end.
    if (!consumerWaits_ || ready_.size() < wakeSteps)
      return true;
  }
  changed_.notify_all();
  return true;
}

bool ReadAhead::awaitDecision(long long day, bool &store)
{
  std::unique_lock<std::mutex> lock(mutex_);
  // With fewer than wakeSteps steps ready, hand() may not have woken the consumer; without this,
  // each side would wait for the other.
  if (consumerWaits_)
    changed_.notify_all();
  changed_.wait(lock, [&] { return decidedDay_ >= day || stopping_; });
  store = skippedDay_ != day;
  return !stopping_;
}

void ReadAhead::walkTree()
{
  try {
    for (;;) {
      WalkStep step = walk_.next();
      const WalkStep::Kind kind = step.kind;
      const long long day = step.day;
      const bool failedInDay = kind == WalkStep::Kind::records && step.failure;
      if (!hand(std::move(step)) || kind == WalkStep::Kind::end || kind == WalkStep::Kind::failed)
        break;
      bool store = true;
      if (!decisions_) {
        if (failedInDay)
          break;
      } else if (failedInDay) {
        // A failure ends the run only in a day that is stored.
        if (!awaitDecision(day, store) || store)
          break;
      } else if (kind == WalkStep::Kind::dayOpened) {
        // The latest decision is the guess for this day: if it was to store, the day's rows are
        // read at once.
        bool guess;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          guess = decidedStore_;
        }
        if (!guess) {
          if (!awaitDecision(day, store))
            break;
          if (!store)
            walk_.skipDay();
        }
      } else if (kind == WalkStep::Kind::records) {
        // A decision to skip may arrive while the day's rows are being read ahead; the rest of
        // them then stays unread.
        std::lock_guard<std::mutex> lock(mutex_);
        store = skippedDay_ != day;
      }
      if (!store && kind == WalkStep::Kind::records)
        walk_.skipDay();
    }
  } catch (...) {
    // No memory left to hand a step on: the failure is told without it.
    std::lock_guard<std::mutex> lock(mutex_);
    lostFailure_ = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}
