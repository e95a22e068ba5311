// The default import's writer: the day row and each record row as one traced
// INSERT, run by TDatabase::ExecSql: on PostgreSQL inside the run's one
// transaction; on SQLite each a transaction of its own, or, when days are
// stored whole (days may be skipped or left out), the day's statements one
// transaction that takes the database's write lock before the day is judged.
// Stored whole on PostgreSQL, each day is a savepoint of the run's
// transaction, so that a day left out takes back its own rows alone. A
// date of several day files held (holdDate) keeps its SQLite transaction,
// and with it the write lock, until the last of them has come; the days
// between, of other dates, are savepoints in it.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "DayWriter.h"
#include "Statements.h"

class Notes;
struct Note;
class TDatabase;

class StatementWriter final : public DayWriter {
public:
  // wholeDays: each day stored whole or not at all, and a day dropped leaves
  // nothing of itself.
  StatementWriter(TDatabase &database, Notes &notes, std::string systemId, bool wholeDays);
  ~StatementWriter() override;
  void lockDay(const std::string &indexDate, long long records) override;
  std::optional<long long> count(const std::string &sql) override;
  void beginDay(const std::string &indexDate) override;
  void addRecord(const DayRecord &record) override;
  void endDay() override;
  void leaveDay() override;
  void dropDay() override;
  bool refuseDay() override;
  std::unique_ptr<RowsSource> lockedRows() override;
  void holdDate(const std::string &indexDate, long long dayFiles) override;
  void dayUnread(long long day, const std::string &indexDate, const std::string &dayFile,
                 long long dayFilesOfDate) override;
  // Commits a date held whose last day file never came.
  void finish() override;

private:
  // A day file of the date has come: the transaction commits once no date
  // is held.
  void dayCame(const std::string &indexDate);
  void commitWork();

  // Runs the statement the note tells of, once it is told.
  void run(const Note &statement);

  TDatabase &database_;
  Notes &notes_;
  const std::string systemId_;
  const ArraySyntax syntax_;
  const bool wholeDays_; // on SQLite
  const bool daySavepoints_; // on PostgreSQL
  bool inWork_ = false;
  bool inSavepoint_ = false;
  bool systemLocked_ = false;
  std::string indexDate_; // of the day locked
  long long records_ = 0; // of the day
  std::map<std::string, long long> datesHeld_; // day files still to come, by date
  std::vector<std::pair<long long, std::string>> uncommitted_; // days stored, with their dates
};
