// What TBulkWriter asks of a backend; TBulkWriterPg.cpp and
// TBulkWriterLite.cpp implement it over a connection TBulkWriter took over.
#pragma once

#include <memory>
#include <string>

#include <pqxx/pqxx>
#include <sqlite3.h>

#include "TBulkWriter.hxx"

class TBulkWriter::TBackend {
public:
  virtual ~TBackend() = default;
  virtual void BeginDay(const std::string &SystemId, const std::string &IndexDate) = 0;
  virtual void AddRecord(const TRecordRow &Record) = 0;
  virtual long long CommitDay() = 0;
  virtual void RollbackDay() = 0;
  virtual bool DayOpen() const = 0;
  // The first field of the first row, as text; empty when there is none.
  virtual std::string QueryValue(const std::string &Sql) = 0;
};

// Throws a std::string when the tables cannot take bulk rows; runs inside
// the caller's transaction, which it leaves usable.
void CheckPgBulkTables(pqxx::transaction_base &Work);
std::unique_ptr<TBulkWriter::TBackend> MakePgBulkBackend(pqxx::connection &Con);
std::unique_ptr<TBulkWriter::TBackend> MakeLiteBulkBackend(sqlite3 *LiteDb);
