#include "LoadedDays.h"

#include <IndexTables.hxx>
#include <TArchiveReader.hxx>

DayLoad judgeDay(const HeldRows &held, long long recordsInTree, long long dayFilesInTree)
{
  // Record rows are counted by date alone, so beside other day rows they prove nothing and the day
  // rows decide. With neither kind of day row, 500 records make the date partly loaded.
  if (held.dayRows == 0 && (held.otherDayRows > 0 || held.recordRows == 0))
    return DayLoad::absent;
  if (held.dayRows >= dayFilesInTree && (held.otherDayRows > 0 || held.recordRows == recordsInTree))
    return DayLoad::loaded;
  return DayLoad::partly;
}

std::shared_ptr<const HeldDates> HeldDates::read(TDatabase &database, const std::string &systemId)
{
  auto held = std::make_shared<HeldDates>();
  TArchiveReader::ReadHeldDates(database, systemId, [&](std::string &&indexDate, const THeldRows &rows) {
    held->dates_[std::move(indexDate)] = HeldRows{rows.DayRows, rows.RecordRows, rows.OtherDayRows};
  });
  return held;
}

HeldRows HeldDates::of(const std::string &indexDate) const
{
  const auto found = dates_.find(indexDate);
  return found == dates_.end() ? HeldRows{} : found->second;
}

bool HeldDates::heldWhole(const std::string &indexDate, long long recordsInTree, long long dayFilesInTree) const
{
  const HeldRows held = of(indexDate);
  return held.otherDayRows == 0 && held.dayRows == dayFilesInTree && held.recordRows == recordsInTree;
}

namespace {

long long countRows(const LoadedDays::Count &count, const std::string &sql, const std::string &indexDate)
{
  const std::optional<long long> rows = count(sql);
  // No result must not pass for zero rows, which could judge the date absent.
  if (!rows)
    throw "Unable to count the rows held for index date " + indexDate;
  return *rows;
}

} // namespace

LoadedDays::Judgement LoadedDays::judge(const std::string &indexDate, long long recordsInTree,
                                        long long dayFilesInTree, const Count &count)
{
  if (dayFilesInTree > 1) {
    const auto known = dates_.find(indexDate);
    if (known != dates_.end()) {
      // Copied before the erase destroys it. Three day files start the count at 2, and the third
      // call drops the entry.
      const Judgement judged = known->second.first;
      if (--known->second.second == 0)
        dates_.erase(known);
      return judged;
    }
  }
  HeldRows held;
  held.dayRows = countRows(count, DayRowsHeldSql(systemId_, indexDate), indexDate);
  held.recordRows = countRows(count, RecordRowsHeldSql(indexDate), indexDate);
  held.otherDayRows = countRows(count, OtherDayRowsHeldSql(systemId_, indexDate), indexDate);
  const Judgement judged{judgeDay(held, recordsInTree, dayFilesInTree), held, recordsInTree, dayFilesInTree};
  if (dayFilesInTree > 1)
    dates_[indexDate] = {judged, dayFilesInTree - 1};
  return judged;
}

std::string LoadedDays::partlyLoaded(const std::string &indexDate, const Judgement &judged) const
{
  const std::string dayRows =
      judged.dayFilesInTree > 1 ? "with " + std::to_string(judged.held.dayRows) + " of " +
                                      std::to_string(judged.dayFilesInTree) + " day rows of "
      : judged.held.dayRows > 0 ? "with a day row of "
                                : "without a day row of ";
  return std::to_string(judged.held.recordRows) + " records of " + indexDate + " are stored " + dayRows + systemId_ +
         ", the tree has " + std::to_string(judged.recordsInTree) + "; left alone: catload --replace stores the date anew";
}
