// One worker that stores every day it is handed reads them on a thread of
// its own, ahead of the storing, so that reading the tree and storing it go
// on at once over its one connection. The reader takes the tasks from the
// leader's box as the worker would and walks each; the steps go over in
// parcels, many steps of small days or one piece of a large day to a
// parcel, so that neither thread waits for the other step by step. A few
// parcels at most wait: memory stays flat however large the tree.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Mailbox.h"
#include "TreeWalk.h"

struct DayTask;

class ReadAhead final : public StepSource {
public:
  ReadAhead(std::string indexDir, TreeWalk::Options options, Mailbox<DayTask> &tasks);
  // Stops the reader, whatever it waits for, and joins it.
  ~ReadAhead() override;
  ReadAhead(const ReadAhead &) = delete;
  ReadAhead &operator=(const ReadAhead &) = delete;

  // The next task, whose steps next() then gives; none when no more will
  // come, or when `wait` passes first.
  std::optional<DayTask> nextTask(std::chrono::milliseconds wait);
  WalkStep next() override;
  // Only runs that store every day read ahead: no day is left.
  void skipDay() override {}
  void giveBack(std::vector<DayRecord> rows) override;

private:
  struct Item;
  using Parcel = std::vector<Item>;
  void read() noexcept;
  bool send(Parcel &parcel);
  bool take(std::chrono::milliseconds wait);

  const std::string indexDir_;
  const TreeWalk::Options options_;
  Mailbox<DayTask> &tasks_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Parcel> parcels_;                 // read, not taken yet
  std::vector<std::vector<DayRecord>> back_;   // rows stored, to be filled again
  bool readerDone_ = false, stopped_ = false;
  std::exception_ptr failure_; // what ended the reader before its tasks did

  Parcel taken_; // the worker's: the parcel it takes its steps from
  std::size_t at_ = 0;
  RowPool pool_; // the reader's
  std::thread reader_;
};
