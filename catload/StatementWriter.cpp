#include "StatementWriter.h"

#include <IndexTables.hxx>
#include <qeldb>

#include "CheckDayWriter.h"
#include "Notes.h"

StatementWriter::StatementWriter(TDatabase &database, Notes &notes, std::string systemId, bool wholeDays)
    : database_(database), notes_(notes), systemId_(std::move(systemId)),
      syntax_(database.GetDbTypeNo() == DbTypeLite ? ArraySyntax::sqliteJson : ArraySyntax::pgArray),
      wholeDays_(wholeDays && database.GetDbTypeNo() == DbTypeLite),
      daySavepoints_(wholeDays && database.GetDbTypeNo() == DbTypePg)
{
}

// A savepoint still open goes with the run's transaction, which the run's
// guard commits or abandons.
StatementWriter::~StatementWriter()
{
  if (inWork_)
    database_.RollbackWork();
}

namespace {

const char *const daySavepoint = "catload_day";

} // namespace

void StatementWriter::lockDay(const std::string &indexDate, long long)
{
  indexDate_ = indexDate;
  if (database_.GetDbTypeNo() == DbTypePg) {
    // Held until the run's transaction ends: a run that comes to one of its
    // days meanwhile waits for this one to be stored, or not.
    if (!systemLocked_)
      database_.ExecSql(PgSystemLockSql(systemId_));
    systemLocked_ = true;
    // After the lock, which the run holds whatever becomes of the day.
    if (daySavepoints_) {
      database_.ExecSql(std::string("SAVEPOINT ") + daySavepoint);
      inSavepoint_ = true;
    }
  } else if (wholeDays_ && inWork_) {
    // A date held: its transaction has the lock already.
    database_.ExecSql(std::string("SAVEPOINT ") + daySavepoint);
    inSavepoint_ = true;
  } else if (wholeDays_) {
    database_.BeginWork();
    inWork_ = true;
  }
}

void StatementWriter::holdDate(const std::string &indexDate, long long dayFiles)
{
  if (!wholeDays_ || !inWork_)
    return;
  datesHeld_[indexDate] = dayFiles;
  // The day may be left out while its date stays held.
  if (!inSavepoint_) {
    database_.ExecSql(std::string("SAVEPOINT ") + daySavepoint);
    inSavepoint_ = true;
  }
}

void StatementWriter::dayCame(const std::string &indexDate)
{
  const auto held = datesHeld_.find(indexDate);
  if (held != datesHeld_.end() && --held->second <= 0)
    datesHeld_.erase(held);
  if (inWork_ && datesHeld_.empty())
    commitWork();
}

void StatementWriter::commitWork()
{
  inWork_ = false;
  database_.CommitWork();
  for (const auto &day : std::exchange(uncommitted_, {}))
    notes_.add(Note::Kind::committed, day.first, 0, day.second);
}

void StatementWriter::finish()
{
  datesHeld_.clear();
  if (inWork_)
    commitWork();
}

void StatementWriter::endDay()
{
  if (inSavepoint_) {
    inSavepoint_ = false;
    database_.ExecSql(std::string("RELEASE SAVEPOINT ") + daySavepoint);
  }
  if (inWork_) {
    uncommitted_.emplace_back(openDay(), indexDate_);
    dayCame(indexDate_);
  }
  notes_.add(Note::Kind::stored, openDay(), records_);
}

void StatementWriter::leaveDay()
{
  dropDay();
  dayCame(indexDate_);
}

void StatementWriter::dropDay()
{
  if (inSavepoint_) {
    inSavepoint_ = false;
    database_.ExecSql(std::string("ROLLBACK TO SAVEPOINT ") + daySavepoint);
    database_.ExecSql(std::string("RELEASE SAVEPOINT ") + daySavepoint);
  }
  if (inWork_ && datesHeld_.empty()) {
    inWork_ = false;
    database_.RollbackWork();
  }
}

bool StatementWriter::refuseDay()
{
  // Only a day of its own savepoint or transaction goes back alone. On
  // PostgreSQL the client library ends the run's transaction with the
  // failed statement, savepoints and all: the failure stops the run.
  if (database_.GetDbTypeNo() == DbTypePg || (!inSavepoint_ && !(inWork_ && datesHeld_.empty())))
    return false;
  dropDay();
  return true;
}

void StatementWriter::dayUnread(long long, const std::string &indexDate, const std::string &, long long)
{
  dayCame(indexDate);
}

std::unique_ptr<RowsSource> StatementWriter::lockedRows() { return std::make_unique<TransactionRows>(database_); }

std::optional<long long> StatementWriter::count(const std::string &sql)
{
  database_.DoSql(sql);
  const std::vector<std::string> row = database_.GetRow();
  // Past the one row the query ends, and with it its read of an SQLite
  // database: a read held on would keep another run's commit waiting while
  // this run waits for that run's lock.
  database_.GetRow();
  if (row.size() != 1)
    return std::nullopt;
  return ParseCount(row[0]);
}

void StatementWriter::run(const Note &statement)
{
  // Told before it runs: a trace that cannot be written stops the run first.
  notes_.add(statement);
  database_.ExecSql(statement.text);
  if (!database_.LastSqlLanded())
    throw std::string("The statement above was not stored; the run stops.");
}

void StatementWriter::beginDay(const std::string &indexDate)
{
  indexDate_ = indexDate;
  records_ = 0;
  run(Note{Note::Kind::statement, openDay(), 0, buildDayStatement(systemId_, indexDate)});
}

void StatementWriter::addRecord(const DayRecord &record)
{
  Note statement{Note::Kind::statement, openDay(), 0, buildRecordStatement(indexDate_, record, syntax_)};
  if (record.hasPageFile())
    statement.why = record.pageFileName;
  statement.refs = record.refs;
  run(statement);
  ++records_;
}
