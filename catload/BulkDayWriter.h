// The bulk import's writer: each day's rows through a TBulkWriter, the day
// row and all its records in one transaction; what it tells of a day is its
// commit and the records it stored.
#pragma once

#include <string>
#include <vector>

#include <TBulkWriter.hxx>

#include "DayWriter.h"
#include "RecordFields.h"

class Notes;

class BulkDayWriter final : public DayWriter {
public:
  // Takes the database's connection over (TBulkWriter) until destroyed; a
  // day still open then is rolled back.
  // shareTransactions: days without records may wait for the next commit
  // (TBulkWriter::EndDay); not for runs that leave days out, whose
  // transactions each hold one day's lock, so that runs at the same time
  // never wait for each other's in a circle, nor for runs that put a day
  // the database refuses aside, which would take the days waiting with it.
  BulkDayWriter(TDatabase &database, Notes &notes, std::string systemId, bool shareTransactions);
  // The earliest day of the walk this writer has not committed; none after a commit.
  long long firstUncommittedDay() const override;
  void lockDay(const std::string &indexDate, long long records) override;
  std::optional<long long> count(const std::string &sql) override { return writer_.CountRows(sql); }
  std::unique_ptr<RowsSource> lockedRows() override;
  void beginDay(const std::string &indexDate) override;
  void addRecord(const DayRecord &record) override
  {
    writer_.AddRecord(recordFields(record));
    rowsAdded_ = true;
  }
  void endDay() override;
  void leaveDay() override;
  void finish() override;
  void dropDay() override;
  bool refuseDay() override;
  void stopAtTreeFailure() override;
  // Between days only: a day open is no time to commit.
  bool daysWaiting() const override { return !waiting_.empty() && !writer_.DayOpen(); }

  // The day files of one date in one transaction under the date's lock
  // (ReplaceDate.h): openDate locks the date; the days of its day files then
  // follow without locks of their own, each ended without a commit, and
  // the last day's end commits them all. Before the first day's rows begin,
  // rows() compares and deleteDate() deletes the system's rows of the date;
  // leaveDate() stores nothing.
  void openDate(const std::string &indexDate);
  // How many day files the date's transaction stores, before the first.
  void storeDateFiles(long long dayFiles) { dateFilesLeft_ = dayFiles; }
  void deleteDate(const std::string &indexDate) { writer_.DeleteDate(systemId_, indexDate); }
  void leaveDate();
  TBulkWriter &rows() { return writer_; }

private:
  // Commits through `commit`; the days it stored are then told.
  template <typename Commit>
  void store(Commit &&commit);

  struct Day {
    long long day; // of the walk
    std::string indexDate;
    long long records = -1; // known before the commit, for a day of a date's transaction
  };
  TBulkWriter writer_;
  // The days of the open transaction that are ended but not yet committed,
  // the last of them the day just ended.
  std::vector<Day> waiting_;
  bool rowsAdded_ = false; // to the open day
  Notes &notes_;
  const std::string systemId_;
  const bool shareTransactions_;
  std::string indexDate_;
  long long dateFilesLeft_ = 0; // of the date open (openDate), the open day's included
};
