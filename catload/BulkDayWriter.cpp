#include "BulkDayWriter.h"

#include <climits>

#include <qeldb>

#include "CheckDayWriter.h"
#include "Notes.h"

BulkDayWriter::BulkDayWriter(TDatabase &database, Notes &notes, std::string systemId, bool shareTransactions)
    : writer_(database), notes_(notes), systemId_(std::move(systemId)),
      shareTransactions_(shareTransactions)
{
}

long long BulkDayWriter::firstUncommittedDay() const
{
  if (!waiting_.empty())
    return waiting_.front().day;
  return writer_.DayOpen() ? openDay() : LLONG_MAX;
}


void BulkDayWriter::openDate(const std::string &indexDate)
{
  if (writer_.DaysWaiting() > 0)
    finish();
  rowsAdded_ = false;
  writer_.LockDay(systemId_, indexDate);
  dateFilesLeft_ = 0;
}

void BulkDayWriter::leaveDate()
{
  dateFilesLeft_ = 0;
  leaveDay();
}

std::unique_ptr<RowsSource> BulkDayWriter::lockedRows() { return std::make_unique<LockedRows>(writer_); }

void BulkDayWriter::lockDay(const std::string &indexDate, long long records)
{
  // The date's lock is held already.
  if (dateFilesLeft_ > 0) {
    rowsAdded_ = false;
    return;
  }
  // Only days without records share a transaction: a day with records has
  // its own, so that nothing but it is lost should it fail.
  if (records > 0 && writer_.DaysWaiting() > 0)
    finish();
  rowsAdded_ = false;
  writer_.LockDay(systemId_, indexDate);
}

void BulkDayWriter::beginDay(const std::string &indexDate)
{
  indexDate_ = indexDate;
  writer_.BeginDay(systemId_, indexDate);
}

template <typename Commit>
void BulkDayWriter::store(Commit &&commit)
{
  long long records;
  try {
    records = commit();
  } catch (const pqxx::in_doubt_error &) {
    for (const Day &day : waiting_)
      notes_.add(Note::Kind::inDoubt, day.day, 0, day.indexDate);
    throw;
  }
  if (writer_.DaysWaiting() > 0)
    return;
  // Only the last day can hold records: the others waited because they had none.
  std::vector<Day> stored = std::move(waiting_);
  waiting_.clear();
  auto recordsOf = [&](std::size_t i) {
    return stored[i].records >= 0 ? stored[i].records : i + 1 == stored.size() ? records : 0;
  };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    notes_.add(Note::Kind::committed, stored[i].day, 0, stored[i].indexDate);
    notes_.add(Note::Kind::stored, stored[i].day, recordsOf(i));
  }
}

void BulkDayWriter::endDay()
{
  if (dateFilesLeft_ > 1) {
    --dateFilesLeft_;
    waiting_.push_back(Day{openDay(), indexDate_, writer_.EndDayOfDate()});
    return;
  }
  dateFilesLeft_ = 0;
  waiting_.push_back(Day{openDay(), indexDate_});
  store([&] { return shareTransactions_ ? writer_.EndDay() : writer_.CommitDay(); });
}

void BulkDayWriter::leaveDay()
{
  // Leaving a day may commit the days waiting, to keep the transaction's locks few.
  store([&] {
    writer_.LeaveDay();
    return 0LL;
  });
}

void BulkDayWriter::dropDay()
{
  // A day with records has a transaction of its own (lockDay): rolling it
  // back takes no day waiting with it. A date stored anew is stored whole or
  // not at all.
  if (rowsAdded_ || dateFilesLeft_ > 0) {
    rowsAdded_ = false;
    dateFilesLeft_ = 0;
    waiting_.clear();
    writer_.RollbackDay();
  } else if (writer_.DayOpen()) {
    store([&] {
      writer_.LeaveDay();
      return 0LL;
    });
  }
}

bool BulkDayWriter::refuseDay()
{
  // Day files of the date ended before this one, in its transaction, would
  // be lost with it.
  for (const Day &waiting : waiting_)
    if (waiting.day != openDay())
      return false;
  rowsAdded_ = false;
  dateFilesLeft_ = 0;
  waiting_.clear();
  writer_.RollbackDay();
  return true;
}

void BulkDayWriter::stopAtTreeFailure()
{
  try {
    dropDay();
    finish();
  } catch (...) {
    // The notes have what this stored, or left of unknown outcome.
  }
}

void BulkDayWriter::finish()
{
  store([&] {
    writer_.CommitWaiting();
    return 0LL;
  });
}
