// A worker of a --bulk run: it owns one connection and its writer, stores
// each day file the leader hands it (reading the day file and its page files
// itself) and sends back what it did as notes. It never writes to the
// trace, the ledger or the progress display: the leader does, from its news.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BulkDayWriter.h"
#include "LoadedDays.h"
#include "Mailbox.h"
#include "Notes.h"
#include "Trace.h"
#include "TreeWalk.h"

class TDatabase;

// A day file to store, and what the first day file of its date was judged.
struct DayTask {
  WalkStep dayFile;
  std::optional<LoadedDays::Judgement> judged;
  // With --replace or --skip-loaded: the other day files of the date,
  // judged and stored with it in one transaction (ReplaceDate.h).
  std::vector<WalkStep> moreOfDate;
};

struct WorkerNews {
  enum class Kind {
    notes,    // notes alone
    began,    // the worker took the day file `day`
    ended,    // the day file `day` (of indexDate) is stored or left out
    failed,   // storing failed; `day` is the earliest day it leaves unstored
    finished, // the worker is done: no day of it waits for a commit
  };
  Kind kind;
  long long day = 0;
  std::string indexDate;
  std::vector<Note> notes;
  std::exception_ptr failure;
};

struct WorkerSetup {
  std::string indexDir;
  std::string systemId;
  bool skipLoaded;
  bool keepGoing = false; // leave out day files that cannot be read whole
  bool check = false;   // compare each day with the archive, storing nothing
  bool replace = false; // store anew each date the archive does not hold as the tree has it
};

// Rows are read and written in pieces of this many records, or of about as
// many page offsets: memory stays flat however large a day.
constexpr TreeWalk::Options workerPieces{512, 256 * 1024, false, true};

// The steps of the whole walk, read ahead by the leader for its one worker
// (plain --bulk): at most `ahead` wait, so that memory stays flat.
struct StepStream {
  static constexpr std::size_t ahead = 8;
  Mailbox<WalkStep> steps;
  Mailbox<std::vector<DayRecord>> rowsBack; // the rows of steps stored, to be filled again
};

class Worker {
public:
  // Takes the database's connection over (BulkDayWriter) until destroyed;
  // throws, as the writer does, when the database cannot take bulk rows.
  // stream: the steps of the walk come from the leader, not day files.
  Worker(std::unique_ptr<TDatabase> database, TDatabase &connection, const WorkerSetup &setup,
         Mailbox<DayTask> &tasks, Mailbox<WorkerNews> &news, StepStream *stream = nullptr);
  ~Worker();
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  // The worker's thread: takes tasks until the box is closed and empty, or
  // a failure. Never throws.
  void run() noexcept;

private:
  void store(DayTask &task);
  void storeStream();
  // The one loop over one day file.
  void walkDay(const WalkStep &dayFile, DayWriter &writer, Trace &trace, Notes &notes, LoadedDays *loaded);
  void send(WorkerNews::Kind kind, long long day = 0, std::string indexDate = std::string());

  std::unique_ptr<TDatabase> owned_; // the connection, unless the run's first
  TDatabase &connection_;            // its server's warnings are taken with each news
  StepStream *stream_;
  const WorkerSetup &setup_;
  Mailbox<DayTask> &tasks_;
  Mailbox<WorkerNews> &news_;
  Notes notes_;
  Trace trace_;
  std::unique_ptr<DayWriter> writer_;
  BulkDayWriter *bulk_; // writer_, when it stores
  RowPool rowPool_; // the rows of its day files, filled again day after day
  bool treeFailed_ = false; // reading the tree failed, as against storing it
};
