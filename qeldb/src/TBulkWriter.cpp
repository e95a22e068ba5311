// Taking the connection over from TDatabase and handing it back; the rows
// themselves are written by the backend.
#include "TBulkWriter.hxx"
#include "BulkBackend.h"
#include "qeldb.hxx"

#include <iostream>
#include <stdexcept>

TBulkWriter::TBulkWriter(TDatabase &Db) : Db(Db)
{
  if (!Db.IsOpen())
    throw std::string("Bulk writing needs an open database");
  if (Db.DbTypeNo == DbTypePg) {
    // A connection runs one transaction at a time, and every day needs one.
    if (Db.NeedsCommit)
      Db.PgSql->commit();
    delete Db.PgSql;
    Db.PgSql = nullptr;
    Db.NeedsCommit = false;
    pBackend = MakePgBulkBackend(*Db.PgCon);
  } else {
    // A query left half read would keep its read transaction open.
    sqlite3_finalize(Db.Statement);
    Db.Statement = nullptr;
    pBackend = MakeLiteBulkBackend(Db.LiteDb);
  }
}

TBulkWriter::~TBulkWriter()
{
  try {
    if (pBackend->DayOpen())
      pBackend->RollbackDay();
  } catch (const std::exception &Error) {
    std::cerr << Error.what() << std::endl;
  }
  pBackend.reset();
  // A lost connection is not made again here: that would be a new session.
  if (Db.DbTypeNo == DbTypePg && Db.PgCon && Db.PgCon->is_open() && !Db.PgSql) {
    try {
      Db.PgSql = new pqxx::work(*Db.PgCon);
    } catch (const std::exception &Error) {
      // The connection is gone; the database object stays without a transaction.
      std::cerr << Error.what() << std::endl;
    }
  }
}

void TBulkWriter::BeginDay(const std::string &SystemId, const std::string &IndexDate)
{
  if (pBackend->DayOpen())
    throw std::logic_error("BeginDay while a day is open");
  pBackend->BeginDay(SystemId, IndexDate);
}

void TBulkWriter::AddRecord(const TBulkRecord &Record)
{
  if (!pBackend->DayOpen())
    throw std::logic_error("AddRecord outside a day");
  pBackend->AddRecord(Record);
}

long long TBulkWriter::CommitDay()
{
  if (!pBackend->DayOpen())
    throw std::logic_error("CommitDay outside a day");
  return pBackend->CommitDay();
}

void TBulkWriter::RollbackDay()
{
  if (pBackend->DayOpen())
    pBackend->RollbackDay();
}

bool TBulkWriter::DayOpen() const { return pBackend->DayOpen(); }

std::string JsonIntArray(const std::vector<int> &Values)
{
  std::string Text = "[";
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i)
      Text += ',';
    Text += std::to_string(Values[i]);
  }
  Text += ']';
  return Text;
}
