// What TBulkWriter asks of a backend; TBulkWriterPg.cpp and
// TBulkWriterLite.cpp implement it over a connection TBulkWriter took over.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pqxx/pqxx>
#include <sqlite3.h>

#include "Shared.h"
#include "TBulkWriter.hxx"

class TBulkWriter::TBackend {
public:
  virtual ~TBackend() = default;
  // The day's transaction, with the day's lock taken in it.
  virtual void LockDay(const std::string &SystemId, const std::string &IndexDate) = 0;
  // The day's rows begin: locks the day first unless LockDay did.
  virtual void BeginDay(const std::string &SystemId, const std::string &IndexDate) = 0;
  virtual void AddRecord(const TRecordFields &Record) = 0;
  // MayWait: a day without records may wait for the next commit.
  virtual long long CommitDay(bool MayWait) = 0;
  virtual int DaysWaiting() const { return 0; }
  virtual void CommitWaiting() {}
  virtual void LeaveDay() { RollbackDay(); }
  // Everything not committed; nothing when nothing is open.
  virtual void RollbackDay() = 0;
  virtual bool DayOpen() const = 0;  // the day's transaction is open
  virtual bool DayBegun() const = 0; // and its rows have begun
  // The first field of the first row, as text; empty when there is none.
  virtual std::string QueryValue(const std::string &Sql) = 0;
  virtual void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) = 0;
  virtual std::string KeyOf(const TRecordFields &Record) = 0;
  virtual void DeleteDate(const std::string &SystemId, const std::string &IndexDate) = 0;
  virtual long long EndDayOfDate() = 0;
};

// What a record without a page file stores in fastpages and fastpagesofst,
// and which of COPY's formats the table takes.
struct TPgPageDefaults {
  // Both are constants, written into the record's COPY row as these texts.
  bool Constant = true;
  std::string FastPages, Offsets;
  // Every record column has the type the binary format is written for, and
  // the constants are known as values: fastpages -1 (NULL), 0 or 1.
  bool Binary = false;
  int FastPagesValue = -1;
  bool OffsetsNull = true;
  std::vector<int> OffsetsValue;
};
// Read from the table's definition, inside the caller's transaction.
TPgPageDefaults ReadPgPageDefaults(pqxx::transaction_base &Work);
// Rows read back for a comparison (TArchiveReader.hxx), shared with the bulk
// writer, which compares in its locked day. PostgreSQL: the record rows of
// a date by one COPY ... TO STDOUT in the binary format, each handed on as
// the bytes of its fields (PgBinaryRecordFields gives a record's).
std::string PgRecordsOfDateSql(const std::string &IndexDate);
void PgCopyOutRows(pqxx::connection_base &Con, const std::string &Sql,
                   const std::function<void(std::string &&)> &Row);
// SQLite: the date's record rows by a prepared SELECT and a record's key as
// the import would store it.
class TLiteRecordKeys {
public:
  explicit TLiteRecordKeys(sqlite3 *LiteDb);
  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row);
  std::string KeyOf(const TRecordFields &Record);

private:
  LiteStatement Prepare(const std::string &Sql);
  std::string ColumnDefault(const std::string &Column);
  std::string RefsJson(TValueList<std::string> Refs);

  sqlite3 *LiteDb;
  LiteStatement Records;
  std::vector<LiteStatement> JsonStatements;
  std::string FastPagesDefault, OffsetsDefault;
};

std::unique_ptr<TBulkWriter::TBackend> MakePgBulkBackend(pqxx::connection &Con, TPgPageDefaults Defaults);
std::unique_ptr<TBulkWriter::TBackend> MakeLiteBulkBackend(sqlite3 *LiteDb);
