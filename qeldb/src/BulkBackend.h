// What TBulkWriter asks of a backend; TBulkWriterPg.cpp and
// TBulkWriterLite.cpp implement it over a connection TBulkWriter took over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pqxx/pqxx>
#include <sqlite3.h>

#include "TBulkWriter.hxx"

class TBulkWriter::TBackend {
public:
  virtual ~TBackend() = default;
  // The day's transaction, with the day's lock taken in it.
  virtual void LockDay(const std::string &SystemId, const std::string &IndexDate) = 0;
  // The day's rows begin: locks the day first unless LockDay did.
  virtual void BeginDay(const std::string &SystemId, const std::string &IndexDate) = 0;
  virtual void AddRecord(const TRecordRow &Record) = 0;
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
std::unique_ptr<TBulkWriter::TBackend> MakePgBulkBackend(pqxx::connection &Con, TPgPageDefaults Defaults);
std::unique_ptr<TBulkWriter::TBackend> MakeLiteBulkBackend(sqlite3 *LiteDb);
