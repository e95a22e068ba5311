// The writer that compares instead of storing: the writer of a --check run,
// and the judge of a date that --replace may store anew. Each date's record
// rows are read back once, together with the date's day rows, in one
// read-only transaction (--check) or under the date's lock (--replace), and
// kept as a multiset; each day file of the date takes its records out of it
// in turn. Once the date's last day file is read, every day file of the
// date is judged: held, missing, partly loaded or different.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <TArchiveReader.hxx>
#include <TBulkWriter.hxx>

#include "DayWriter.h"
#include "Notes.h"
#include "RecordFields.h"
#include "RowsSource.h"


// The comparison of one date, from its first day file to its last.
struct DateCheck {
  std::string indexDate;
  std::unordered_map<std::string, long long> unmatched; // stored rows no record has been found for
  long long stored = 0;                                 // record rows of the date, of every system
  long long dayRows = 0;                                // this system's day rows of the date
  long long otherDayRows = 0;                           // other systems' day rows of the date
  struct File {
    long long day;
    std::string name;
    long long records = 0;
    long long found = 0;      // records found among the stored rows
    std::string firstMissing; // "#k (...)": the first record not found
    std::size_t digest = 0;   // of its rows, in any order
    long long sameRowsAs = -1; // an earlier day file of the date whose rows are the same
    bool unread = false;       // could not be read whole: its records are not known
  };
  std::vector<File> files; // checked so far, in walk order
};

// Which day files of a date whose day files are all checked are held, told
// by their rows: one with records when each of them was found. A day file
// of only a header leaves nothing but its day row, the same for each such
// file of the date: as many of them as the day rows left over tell are
// taken as held, the first in walk order.
std::vector<bool> filesHeld(const DateCheck &date);

// The verdict of every day file of a date whose day files are all checked,
// each with its line for the trace (without the leading tabs).
std::vector<std::pair<CheckVerdict, std::string>> judgeDate(const DateCheck &date, const std::string &indexDate,
                                                            const std::string &systemId, long long dayFilesInTree);

// The archive read through a TArchiveReader: in read-only transactions of
// its own (ArchiveRows), or in the database's own transaction, under the
// locks it holds, which is what a default run's locked date sees
// (TransactionRows).
class ReaderRows : public RowsSource {
public:
  std::optional<long long> count(const std::string &sql) override { return reader_.CountRows(sql); }
  void readRecords(const std::string &indexDate, const std::function<void(std::string &&)> &row) override
  {
    reader_.ReadRecords(indexDate, row);
  }
  std::string keyOf(const DayRecord &record) override { return reader_.KeyOf(recordFields(record)); }

protected:
  template <typename... How>
  explicit ReaderRows(TDatabase &database, How... how) : reader_(database, how...)
  {
  }
  TArchiveReader reader_;
};

class ArchiveRows final : public ReaderRows {
public:
  // Takes the database's connection over until destroyed.
  explicit ArchiveRows(TDatabase &database) : ReaderRows(database) {}
  void beginRead() override { reader_.BeginRead(); }
  void endRead() override { reader_.EndRead(); }
};

class TransactionRows final : public ReaderRows {
public:
  explicit TransactionRows(TDatabase &database) : ReaderRows(database, TArchiveReader::TInOwnTransaction{}) {}
};

// What a bulk writer's locked day sees.
class LockedRows final : public RowsSource {
public:
  explicit LockedRows(TBulkWriter &writer) : writer_(writer) {}
  std::optional<long long> count(const std::string &sql) override { return writer_.CountRows(sql); }
  void readRecords(const std::string &indexDate, const std::function<void(std::string &&)> &row) override
  {
    writer_.ReadRecords(indexDate, row);
  }
  std::string keyOf(const DayRecord &record) override { return writer_.KeyOf(recordFields(record)); }

private:
  TBulkWriter &writer_;
};

class CheckDayWriter final : public DayWriter {
public:
  // Reads through `rows`, owned by the writer. held: what the archive held
  // when the run began, so that a date costs one query, its records'.
  CheckDayWriter(std::unique_ptr<RowsSource> rows, Notes &notes, std::string systemId,
                 std::shared_ptr<const HeldDates> held = nullptr);
  void lockDay(const std::string &indexDate, long long records) override;
  std::optional<long long> count(const std::string &sql) override { return rows_->count(sql); }
  void beginDay(const std::string &) override {}
  void addRecord(const DayRecord &record) override;
  void endDay() override;
  void leaveDay() override {}
  void dropDay() override {}
  void dayUnread(long long day, const std::string &indexDate, const std::string &dayFile,
                 long long dayFilesOfDate) override;
  // The date whose last day file was read last, and what each of its day
  // files was judged.
  const DateCheck &lastDate() const { return *last_; }
  const std::vector<std::pair<CheckVerdict, std::string>> &lastVerdicts() const { return lastVerdicts_; }

private:
  void opened(const WalkStep &day) override;
  void readDate(const std::string &indexDate);
  // The day file in file_ is done with: the date's next goes on from here,
  // or, after its last, the date is judged.
  void fileDone();

  std::unique_ptr<RowsSource> rows_;
  std::shared_ptr<const HeldDates> held_;
  Notes &notes_;
  const std::string systemId_;
  // The date being compared; one whose next day file this writer may be
  // given (carried); the last one judged.
  std::shared_ptr<DateCheck> date_, carried_, last_;
  std::vector<std::pair<CheckVerdict, std::string>> lastVerdicts_;
  std::string indexDate_, fileName_;
  long long filesOfDate_ = 1;
  bool dayOpen_ = false; // between lockDay and the day file's end
  DateCheck::File file_{0, "", 0, 0, "", 0, -1};
};
