#include "StatementWriter.h"

#include <IndexTables.hxx>
#include <qeldb>

#include "Notes.h"
#include "Trace.h"

StatementWriter::StatementWriter(TDatabase &database, Trace &trace, Notes &notes, std::string systemId,
                                 bool wholeDays)
    : database_(database), trace_(trace), notes_(notes), systemId_(std::move(systemId)),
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

void StatementWriter::lockDay(const std::string &, long long)
{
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
  } else if (wholeDays_) {
    database_.BeginWork();
    inWork_ = true;
  }
}

void StatementWriter::endDay()
{
  if (inSavepoint_) {
    inSavepoint_ = false;
    database_.ExecSql(std::string("RELEASE SAVEPOINT ") + daySavepoint);
  }
  if (inWork_) {
    inWork_ = false;
    database_.CommitWork();
    notes_.add(Note::Kind::committed, trace_.day(), 0, indexDate_);
  }
  notes_.add(Note::Kind::stored, trace_.day(), records_);
  trace_.settle(trace_.day());
}

void StatementWriter::leaveDay()
{
  dropDay();
}

void StatementWriter::dropDay()
{
  if (inSavepoint_) {
    inSavepoint_ = false;
    database_.ExecSql(std::string("ROLLBACK TO SAVEPOINT ") + daySavepoint);
    database_.ExecSql(std::string("RELEASE SAVEPOINT ") + daySavepoint);
  }
  if (inWork_) {
    inWork_ = false;
    database_.RollbackWork();
  }
}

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

void StatementWriter::run(const std::string &sql)
{
  trace_.line("", sql);
  database_.ExecSql(sql);
  if (!database_.LastSqlLanded())
    throw std::string("The statement above was not stored; the run stops.");
}

void StatementWriter::beginDay(const std::string &indexDate)
{
  indexDate_ = indexDate;
  records_ = 0;
  run(buildDayStatement(systemId_, indexDate));
}

void StatementWriter::addRecord(const DayRecord &record)
{
  // The record's lines go out in one write with its statement, right before it runs.
  if (record.row.HasPageFile)
    trace_.pending("\t\tpageFileName: ", record.pageFileName);
  for (const std::string &ref : record.row.Refs)
    trace_.pending("\t\tref: ", ref);
  run(buildRecordStatement(indexDate_, record.row, syntax_));
  ++records_;
}
