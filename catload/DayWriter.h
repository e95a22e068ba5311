// What the import loop stores a day through. Two writers: the statement
// writer (one traced INSERT per row, StatementWriter.h) and the bulk writer
// (a day in one transaction, BulkDayWriter.h). A day a writer leaves open
// when a failure passes through is not stored by it.
#pragma once

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "DayRecord.h"
#include "LoadedDays.h"
#include "RowsSource.h"
#include "TreeWalk.h"

class DayWriter {
public:
  virtual ~DayWriter() = default;
  // The day file just opened, before its lock: the day of the walk the
  // calls after it are of, its name and how many day files of the month
  // share its date.
  void dayOpened(const WalkStep &day)
  {
    openDay_ = day.day;
    opened(day);
  }
  // Takes the lock that names this system's day, in the transaction the day
  // is stored in, so that no other run stores the day meanwhile: a day held
  // by another run is waited for. What count() tells after it holds until
  // the day is stored or left.
  // records: how many the day file's header gives.
  virtual void lockDay(const std::string &indexDate, long long records) = 0;
  // The one number a count query gives, asked in a locked day before its rows.
  virtual std::optional<long long> count(const std::string &sql) = 0;
  // The rows a locked day sees, for a judgement by rows (DatePlan.h); none
  // when the writer cannot read them.
  virtual std::unique_ptr<RowsSource> lockedRows() { return nullptr; }
  // In a locked day of a date of dayFiles day files: the date's lock is
  // held until each of them has come (stored, left or unread), so that no
  // other run stores any of the date between them.
  virtual void holdDate(const std::string & /*indexDate*/, long long /*dayFiles*/) {}
  virtual void beginDay(const std::string &indexDate) = 0;
  virtual void addRecord(const DayRecord &record) = 0;
  // The day is stored, now or with the days after it; the writer tells so
  // once it is.
  virtual void endDay() = 0;
  // A locked day that is not stored.
  virtual void leaveDay() = 0;
  // The walk is done: whatever waits is stored.
  virtual void finish() {}
  // The open day could not be read whole: nothing of it is stored, the days
  // ended before it stay as they are, and the writer takes the next day.
  virtual void dropDay() = 0;
  // The database refused a value of the open day (IsRefusedValues): true
  // when nothing of it is stored and nothing else is lost with it, so that
  // the run may go on; false when the refusal takes more than the day, and
  // the failure must stop the run.
  virtual bool refuseDay()
  {
    dropDay();
    return true;
  }
  // After dropDay: the day file of indexDate named, the walk's `day`, one of
  // dayFilesOfDate, could not be read whole (or opened at all), and the run
  // goes on.
  virtual void dayUnread(long long /*day*/, const std::string & /*indexDate*/, const std::string & /*dayFile*/,
                         long long /*dayFilesOfDate*/)
  {
  }
  // Reading the tree failed: the open day is dropped, the days ended before
  // it are stored. A failure here gives way to the tree's.
  virtual void stopAtTreeFailure() {}
  // The earliest day of the walk not yet made durable; none when all are.
  virtual long long firstUncommittedDay() const { return LLONG_MAX; }
  // Days ended whose commit waits for the next.
  virtual bool daysWaiting() const { return false; }

protected:
  // The day of the walk opened last.
  long long openDay() const { return openDay_; }

private:
  // What a writer takes of the day file just opened, besides its day.
  virtual void opened(const WalkStep &) {}

  long long openDay_ = 0;
};
