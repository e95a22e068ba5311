// What the import loop stores a day through. Two writers: the statement
// writer (one traced INSERT per row, StatementWriter.h) and the bulk writer
// (a day in one transaction, BulkDayWriter.h). A day a writer leaves open
// when a failure passes through is not stored by it.
#pragma once

#include <optional>
#include <string>

#include "DayFile.h"

class DayWriter {
public:
  virtual ~DayWriter() = default;
  // The one number a count query gives, asked between days.
  virtual std::optional<long long> count(const std::string &sql) = 0;
  virtual void beginDay(const std::string &indexDate) = 0;
  virtual void addRecord(const DayRecord &record) = 0;
  virtual void endDay() = 0;
};
