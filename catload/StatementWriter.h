// The default import's writer: the day row and each record row as one traced
// INSERT, run by TDatabase::ExecSql (on PostgreSQL inside the run's one
// transaction, on SQLite each a transaction of its own).
#pragma once

#include "DayWriter.h"
#include "Statements.h"

class TDatabase;
class Trace;

class StatementWriter final : public DayWriter {
public:
  StatementWriter(TDatabase &database, Trace &trace, std::string systemId);
  std::optional<long long> count(const std::string &sql) override;
  void beginDay(const std::string &indexDate) override;
  void addRecord(const DayRecord &record) override;
  void endDay() override {}

private:
  void run(const std::string &sql);

  TDatabase &database_;
  Trace &trace_;
  const std::string systemId_;
  const ArraySyntax syntax_;
  std::string indexDate_;
};
