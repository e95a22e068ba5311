#include "LoadedDays.h"

#include <IndexTables.hxx>

DayLoad judgeDay(const HeldRows &held, long long recordsInTree)
{
  if (held.otherDayRows > 0)
    return held.dayRows > 0 ? DayLoad::loaded : DayLoad::absent;
  if (held.dayRows == 0 && held.recordRows == 0)
    return DayLoad::absent;
  if (held.dayRows > 0 && held.recordRows == recordsInTree)
    return DayLoad::loaded;
  return DayLoad::partly;
}

namespace {

long long countRows(const LoadedDays::Count &count, const std::string &sql, const std::string &indexDate)
{
  const std::optional<long long> rows = count(sql);
  if (!rows)
    throw "Unable to count the rows held for index date " + indexDate;
  return *rows;
}

} // namespace

LoadedDays::Judgement LoadedDays::judge(const std::string &indexDate, long long recordsInTree, const Count &count)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = dates_.find(indexDate);
    if (known != dates_.end())
      return known->second;
  }
  HeldRows held;
  held.dayRows = countRows(count, DayRowsHeldSql(systemId_, indexDate), indexDate);
  held.recordRows = countRows(count, RecordRowsHeldSql(indexDate), indexDate);
  held.otherDayRows = countRows(count, OtherDayRowsHeldSql(systemId_, indexDate), indexDate);
  const Judgement judged{judgeDay(held, recordsInTree), held, recordsInTree};
  std::lock_guard<std::mutex> lock(mutex_);
  dates_[indexDate] = judged;
  // Jobs judge across months; the dates of long ago are not asked again.
  if (dates_.size() > maxDates)
    dates_.erase(dates_.begin());
  return judged;
}

void LoadedDays::newMonth()
{
  std::lock_guard<std::mutex> lock(mutex_);
  dates_.clear();
}

void LoadedDays::leftAlone(const std::string &indexDate)
{
  std::lock_guard<std::mutex> lock(mutex_);
  leftAlone_.insert(indexDate);
}

std::set<std::string> LoadedDays::datesLeftAlone() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return leftAlone_;
}

std::string LoadedDays::partlyLoaded(const std::string &indexDate, const Judgement &judged) const
{
  return std::to_string(judged.held.recordRows) + " records of " + indexDate + " are stored " +
         (judged.held.dayRows > 0 ? "with" : "without") + " a day row of " + systemId_ + ", the tree has " +
         std::to_string(judged.recordsInTree) + "; left alone until the date's rows are deleted";
}
