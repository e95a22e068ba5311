// The bulk import's writer: each day's rows through a TBulkWriter, the day
// row and all its records in one transaction; only the number of records a
// day stored is traced.
#pragma once

#include <TBulkWriter.hxx>

#include "DayWriter.h"

class RunLedger;
class Trace;

class BulkDayWriter final : public DayWriter {
public:
  // Takes the database's connection over (TBulkWriter) until destroyed; a
  // day still open then is rolled back.
  BulkDayWriter(TDatabase &database, Trace &trace, RunLedger &ledger, std::string systemId);
  void lockDay(const std::string &indexDate) override { writer_.LockDay(systemId_, indexDate); }
  std::optional<long long> count(const std::string &sql) override { return writer_.CountRows(sql); }
  void beginDay(const std::string &indexDate) override;
  void addRecord(const DayRecord &record) override { writer_.AddRecord(record.row); }
  void endDay() override;
  void leaveDay() override { writer_.RollbackDay(); }

private:
  TBulkWriter writer_;
  Trace &trace_;
  RunLedger &ledger_;
  const std::string systemId_;
  std::string indexDate_;
};
