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

LoadedDays::LoadedDays(std::string systemId, Count count) : systemId_(std::move(systemId)), count_(std::move(count)) {}

long long LoadedDays::countRows(const std::string &sql, const std::string &indexDate)
{
  const std::optional<long long> rows = count_(sql);
  if (!rows)
    throw "Unable to count the rows held for index date " + indexDate;
  return *rows;
}

const LoadedDays::Judgement &LoadedDays::judge(const std::string &indexDate, long long recordsInTree)
{
  const auto known = dates_.find(indexDate);
  if (known != dates_.end())
    return known->second;
  HeldRows held;
  held.dayRows = countRows(DayRowsHeldSql(systemId_, indexDate), indexDate);
  held.recordRows = countRows(RecordRowsHeldSql(indexDate), indexDate);
  held.otherDayRows = countRows(OtherDayRowsHeldSql(systemId_, indexDate), indexDate);
  return dates_[indexDate] = Judgement{judgeDay(held, recordsInTree), held, recordsInTree};
}

std::string LoadedDays::partlyLoaded(const std::string &indexDate, const Judgement &judged) const
{
  return std::to_string(judged.held.recordRows) + " records of " + indexDate + " are stored " +
         (judged.held.dayRows > 0 ? "with" : "without") + " a day row of " + systemId_ + ", the tree has " +
         std::to_string(judged.recordsInTree) + "; left alone until the date's rows are deleted";
}
