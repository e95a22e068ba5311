// Where the rows a day file is compared with come from: the archive read
// alone, or what a locked day sees (CheckDayWriter.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "DayRecord.h"

class RowsSource {
public:
  virtual ~RowsSource() = default;
  // Around the reads of one date: one moment's archive.
  virtual void beginRead() {}
  virtual void endRead() {}
  virtual std::optional<long long> count(const std::string &sql) = 0;
  virtual void readRecords(const std::string &indexDate, const std::function<void(std::string &&)> &row) = 0;
  virtual std::string keyOf(const DayRecord &record) = 0;
};
