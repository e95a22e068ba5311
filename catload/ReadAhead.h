// The walk on a thread of its own: day index files and their page files are
// read a little ahead of the database, so that the tree's many small files
// are read while the database is busy with the rows before them, instead of
// in turn with it. Memory stays bounded: at most stepsAhead steps wait (and
// as many taken by the consumer), each
// of at most pieceRecords rows or about pieceOffsets page offsets.
//
// When days may be skipped, a day is read ahead of the decision on it only
// while the days before it were stored: at the start and after a skipped day
// the thread waits for each decision, so that a run over days already held
// reads nothing of them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "StepSource.h"

class ReadAhead final : public StepSource {
public:
  static constexpr std::size_t pieceRecords = 512;
  static constexpr std::size_t pieceOffsets = 256 * 1024;
  static constexpr std::size_t stepsAhead = 8;
  static constexpr std::size_t wakeSteps = 4;

  // decisions: whether each opened day waits for decide().
  ReadAhead(std::string indexDir, bool countSharedDates, bool decisions);
  // Stops the thread; whatever was read ahead is dropped.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  WalkStep next() override;
  void decide(bool store) override;

private:
  void walkTree();
  bool hand(WalkStep step);
  // Waits for the decision on `day`; false when the thread is to stop.
  bool awaitDecision(long long day, bool &store);

  TreeWalk walk_;
  const bool decisions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<WalkStep> ready_;
  // The consumer takes every step ready at once, and each side wakes the
  // other only when it waits: a tree of small days costs no switch between
  // the threads for every step.
  std::deque<WalkStep> taken_;
  bool consumerWaits_ = false, producerWaits_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  std::exception_ptr lostFailure_;
  // The consumer's side: the day it decided last, and how.
  long long openedDay_ = 0;
  long long decidedDay_ = 0;
  bool decidedStore_;
  long long skippedDay_ = 0;
  std::thread thread_;
};
