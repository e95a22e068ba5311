// The one walk over an index tree, in every mode: month folders and their day
// index files in the order the folders list them, each day file opened once
// and its records read in pieces. The walk hands out steps; whatever fails
// comes as a step too, in its place, after what was read before it.
#pragma once

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DayFile.h"

struct WalkStep {
  enum class Kind {
    month,     // name: a month entry of the index directory
    dayFile,   // name: a day index file of the month, before it is opened
    dayOpened, // the day file is open: name, indexDate, records, recordsOfDate, bytes; month, and
               // sameDate when dates are counted
    records,   // rows of the open day in file order; dayEnd after its last
    failed,    // failure: the tree or a folder could not be listed, or a day file opened (dayLost;
               // then name, month and dayFilesOfDate)
    end,       // the whole tree was walked
  };
  Kind kind = Kind::end;
  long long day = 0; // which day file of the walk (from 1), for every step of it
  std::string name;
  std::string indexDate;
  long long records = 0;
  // The records of every day file of the month with this index date, when
  // the walk counts them (several day files may share a date).
  long long recordsOfDate = 0;
  long long dayFilesOfDate = 1; // and how many day files of the month have it
  long long bytes = 0;
  std::vector<DayRecord> rows;
  // A dayFile step of a walk that opens no day, or a dayOpened step: the
  // month, and the other day files of the month that share the index date,
  // when it counts them.
  std::string month;
  std::vector<std::string> sameDate;
  bool dayEnd = false;
  // A records step ends with it when reading the day failed after its rows.
  std::exception_ptr failure;
  // The failure is the day file's own (it could not be opened or read
  // whole), not a folder's: month and name say which, and a walk asked on
  // goes on with the next day file.
  bool dayLost = false;
};

// Where the loop takes the walk's steps from: the walk itself, or the steps
// a leader reads ahead and hands over (Worker.cpp).
class StepSource {
public:
  virtual ~StepSource() = default;
  virtual WalkStep next() = 0;
  // Leaves the day just opened, or still being read.
  virtual void skipDay() = 0;
  // The rows of a records step, once stored: they are filled again for a
  // later step, so that reading a record allocates nothing.
  virtual void giveBack(std::vector<DayRecord> rows) = 0;
  // A walk of the one day file named (month, name, sameDate), beside this
  // one, its dates counted; none when the source cannot give one.
  virtual std::unique_ptr<StepSource> walkOf(const WalkStep & /*dayFile*/) { return nullptr; }
};

// Rows given back by the loop, filled again by a later records step; a
// worker's pool outlives the walks of its day files.
struct RowPool {
  std::vector<std::vector<DayRecord>> rows; // of steps given back
  std::vector<DayRecord> records;           // left over by short steps
};

class TreeWalk final : public StepSource {
public:
  struct Options {
    std::size_t pieceRecords = 1;      // a records step holds at most this many rows
    std::size_t pieceOffsets = 1;      // and closes once its page offsets reach this
    bool countSharedDates = false;     // fill recordsOfDate
    bool openDays = true;              // false: months and day files only
  };
  TreeWalk(std::string indexDir, Options options);
  // A walk of the one day file a listing walk named in `dayFile`: its steps
  // are that day's, numbered as there, then end.
  TreeWalk(std::string indexDir, Options options, const WalkStep &dayFile, RowPool &pool);
  ~TreeWalk();

  // The next step; end (or failed, outside a day) is the last.
  WalkStep next() override;
  // Leaves the day just opened, or still being read: its records are not
  // read, and the walk goes on with the next day file.
  void skipDay() override;
  void giveBack(std::vector<DayRecord> rows) override;
  std::unique_ptr<StepSource> walkOf(const WalkStep &dayFile) override;

private:
  enum class At { tree, month, listDays, days, dayOpen, records, done };
  bool advance(WalkStep &step);
  void openDay(WalkStep &step);
  void readRecords(WalkStep &step);
  struct DateInMonth {
    long long records = 0, dayFiles = 0;
  };
  DateInMonth dateInMonth(const DayFileReader &reader);
  std::vector<std::string> sameDate() const;
  void leaveDay();

  const std::string indexDir_;
  const Options options_;
  At at_ = At::tree;
  std::vector<std::string> months_;
  std::size_t month_ = 0;
  std::vector<std::string> dayFiles_;
  std::size_t dayFile_ = 0;
  std::size_t daysToWalk_ = 0; // of dayFiles_; the rest only share a date
  long long dayNumber_ = 0;
  std::unique_ptr<DayFileReader> day_;
  std::map<std::string, DateInMonth> dates_; // of the current month
  std::set<std::string> datesShared_;            // by day files of the current month
  RowPool ownPool_;
  RowPool &pool_;
};
