// A worker of a --bulk, --check or --replace run, one protocol for one
// worker and for many: it owns one connection and its writer, takes the
// tasks the leader hands out (a day file, or the day files of a date),
// reads them and their page files itself, stores or compares them, and
// sends back what it did as notes. It never writes to the trace, the
// ledger or the progress display: the leader does, from its news.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BulkDayWriter.h"
#include "DayTask.h"
#include "ReadAhead.h"
#include "LoadedDays.h"
#include "Mailbox.h"
#include "Notes.h"
#include "TreeWalk.h"

class TDatabase;

// What a worker tells the leader, one message for any number of tasks:
// the day files it took since its last message (whose lines the leader
// writes first), the notes of what it did, the dates whose task ended, and
// at last its failure or its end.
struct WorkerNews {
  std::vector<long long> taken;       // days of the day files taken
  std::vector<std::string> datesDone; // of the tasks ended: stored, left out or left alone
  std::vector<DayTask> givenBack;     // taken (read ahead) after the leader took the rest back; not begun
  std::vector<Note> notes;
  // Storing failed; `failedDay` is the earliest day the failure leaves unstored.
  std::exception_ptr failure;
  long long failedDay = 0;
  bool finished = false; // the worker is done: no day of it waits for a commit
};

struct WorkerSetup {
  std::string indexDir;
  std::string systemId;
  bool skipLoaded;
  bool keepGoing = false; // leave out day files that cannot be read whole
  bool check = false;   // compare each day with the archive, storing nothing
  bool replace = false; // store anew each date the archive does not hold as the tree has it
  std::shared_ptr<const HeldDates> held = nullptr; // when the run began (LoadedDays.h)
  // The one worker of a run that stores every day reads ahead (ReadAhead.h).
  bool readAhead = false;
};

// Rows are read and written in pieces of this many records, or of about as
// many page offsets: memory stays flat however large a day.
constexpr TreeWalk::Options workerPieces{512, 256 * 1024, false, true};

class Worker {
public:
  // Takes the database's connection over (BulkDayWriter) until destroyed;
  // throws, as the writer does, when the database cannot take bulk rows.
  Worker(std::unique_ptr<TDatabase> database, TDatabase &connection, const WorkerSetup &setup,
         Mailbox<DayTask> &tasks, Mailbox<WorkerNews> &news);
  ~Worker();
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  // The worker's thread: takes tasks until the box is closed and empty, or
  // a failure. Never throws.
  void run() noexcept;

private:
  void store(DayTask &task);
  // Tells the leader what was done since the last news.
  void send();
  // The one loop over one day file.
  void walkDay(const WalkStep &dayFile, DayWriter &writer, Notes &notes, LoadedDays *loaded);

  std::unique_ptr<TDatabase> owned_; // the connection, unless the run's first
  TDatabase &connection_;            // its server's warnings are taken with each news
  const WorkerSetup &setup_;
  Mailbox<DayTask> &tasks_;
  Mailbox<WorkerNews> &news_;
  WorkerNews pending_; // what the next send tells
  Notes notes_;
  WalkPosition at_; // of its loop
  std::unique_ptr<DayWriter> writer_;
  BulkDayWriter *bulk_; // writer_, when it stores
  RowPool rowPool_; // the rows of its day files, filled again day after day
  std::unique_ptr<ReadAhead> ahead_; // its day files read by a thread of their own
  bool treeFailed_ = false; // reading the tree failed, as against storing it
};
