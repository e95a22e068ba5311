// Taking the connection over from TDatabase and handing it back; the rows
// themselves are written by the backend.
#include "TBulkWriter.hxx"
#include "BulkBackend.h"
#include "ServerWatch.h"
#include "Shared.h"
#include "qeldb.hxx"

#include <stdexcept>

namespace {

// What the table asks of its rows is read inside a savepoint of the
// database's own transaction: a failure leaves that transaction as it was.
TPgPageDefaults ReadBeforeTakeOver(pqxx::work &Work)
{
  pqxx::subtransaction Read(Work, "bulk_check");
  TPgPageDefaults Defaults = ReadPgPageDefaults(Read);
  Read.commit();
  return Defaults;
}

} // namespace

TBulkWriter::TBulkWriter(TDatabase &Db) : Db(Db)
{
  if (!Db.IsOpen())
    throw std::string("Bulk writing needs an open database");
  if (Db.DbTypeNo == DbTypePg) {
    pqxx::connection &Con = *Db.PgCon;
    TPgPageDefaults Defaults =
        Watched(Con, "the table's definition", [&] { return ReadBeforeTakeOver(*Db.PgSql); });
    // A connection runs one transaction at a time, and every day needs one.
    if (Db.NeedsCommit)
      Watched(Con, "the commit", [&] { Db.PgSql->commit(); });
    Watched(Con, "the rollback", [&] { delete Db.PgSql; });
    Db.PgSql = nullptr;
    Db.NeedsCommit = false;
    pBackend = MakePgBulkBackend(*Db.PgCon, std::move(Defaults));
  } else {
    auto Backend = MakeLiteBulkBackend(Db.LiteDb);
    // A query left half read would keep its read transaction open.
    FinalizeLite(Db.Statement);
    pBackend = std::move(Backend);
  }
}

TBulkWriter::~TBulkWriter()
{
  try {
    pBackend->RollbackDay();
  } catch (...) {
    // The day ends with the connection at the latest; its failure was told.
  }
  pBackend.reset();
  // A lost connection is not made again here: that would be a new session.
  if (Db.DbTypeNo == DbTypePg && Db.PgCon && Db.PgCon->is_open() && !Db.PgSql) {
    try {
      Db.PgBegin();
    } catch (...) {
      // The connection is gone; the database stays without a transaction and
      // its next statement says so.
    }
  }
}

void TBulkWriter::LockDay(const std::string &SystemId, const std::string &IndexDate)
{
  if (pBackend->DayOpen())
    throw std::logic_error("LockDay while a day is open");
  pBackend->LockDay(SystemId, IndexDate);
}

void TBulkWriter::BeginDay(const std::string &SystemId, const std::string &IndexDate)
{
  if (pBackend->DayBegun())
    throw std::logic_error("BeginDay while a day is open");
  pBackend->BeginDay(SystemId, IndexDate);
}

void TBulkWriter::AddRecord(const TRecordFields &Record)
{
  if (!pBackend->DayBegun())
    throw std::logic_error("AddRecord outside a day");
  pBackend->AddRecord(Record);
}

long long TBulkWriter::CommitDay()
{
  if (!pBackend->DayBegun())
    throw std::logic_error("CommitDay outside a day");
  return pBackend->CommitDay(false);
}

long long TBulkWriter::EndDay()
{
  if (!pBackend->DayBegun())
    throw std::logic_error("EndDay outside a day");
  return pBackend->CommitDay(true);
}

int TBulkWriter::DaysWaiting() const { return pBackend->DaysWaiting(); }

void TBulkWriter::CommitWaiting()
{
  if (pBackend->DayOpen())
    throw std::logic_error("CommitWaiting while a day is open");
  pBackend->CommitWaiting();
}

void TBulkWriter::LeaveDay() { pBackend->LeaveDay(); }

void TBulkWriter::RollbackDay() { pBackend->RollbackDay(); }

bool TBulkWriter::DayOpen() const { return pBackend->DayOpen(); }

std::optional<long long> TBulkWriter::CountRows(const std::string &CountSql)
{
  if (pBackend->DayBegun())
    throw std::logic_error("CountRows while a day's rows are written");
  return ParseCount(pBackend->QueryValue(CountSql));
}

void TBulkWriter::ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row)
{
  if (!pBackend->DayOpen() || pBackend->DayBegun())
    throw std::logic_error("ReadRecords outside a locked day");
  pBackend->ReadRecords(IndexDate, Row);
}

std::string TBulkWriter::KeyOf(const TRecordFields &Record) { return pBackend->KeyOf(Record); }

void TBulkWriter::DeleteDate(const std::string &SystemId, const std::string &IndexDate)
{
  if (!pBackend->DayOpen() || pBackend->DayBegun())
    throw std::logic_error("DeleteDate outside a locked day");
  pBackend->DeleteDate(SystemId, IndexDate);
}

long long TBulkWriter::EndDayOfDate()
{
  if (!pBackend->DayBegun())
    throw std::logic_error("EndDayOfDate outside a day");
  return pBackend->EndDayOfDate();
}
