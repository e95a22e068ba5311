#include "LoadedDays.h"

#include <qeldb>

namespace {

long long countRows(TDatabase &db, const std::string &sql, const std::string &indexDate)
{
  db.DoSql(sql);
  const std::vector<std::string> row = db.GetRow();
  if (row.size() != 1)
    throw "Unable to count the rows held for index date " + indexDate;
  try {
    return std::stoll(row[0]);
  } catch (const std::exception &) {
    throw "Unable to count the rows held for index date " + indexDate;
  }
}

} // namespace

DayLoad judgeDay(const HeldRows &held, long long recordsInTree)
{
  if (held.dayRows == 0 && held.recordRows == 0)
    return DayLoad::absent;
  if (held.dayRows > 0 && held.recordRows == recordsInTree)
    return DayLoad::loaded;
  return DayLoad::partly;
}

HeldRows heldRows(TDatabase &db, const std::string &systemId, const std::string &indexDate)
{
  HeldRows held;
  held.dayRows = countRows(db,
                           "SELECT count(*) FROM kr_mainindex_def WHERE systemid = " + SqlText(systemId) +
                               " AND indexdate = " + SqlText(indexDate),
                           indexDate);
  held.recordRows =
      countRows(db, "SELECT count(*) FROM kr_mainindex WHERE indexdate = " + SqlText(indexDate), indexDate);
  return held;
}

LoadedDays::LoadedDays(TDatabase &db, const std::string &systemId, const TreeSummary &tree)
{
  for (const auto &[indexDate, records] : tree.recordsByDate) {
    const HeldRows held = heldRows(db, systemId, indexDate);
    dates_[indexDate] = Entry{held, judgeDay(held, records)};
  }
}

DayLoad LoadedDays::state(const std::string &indexDate) const
{
  const auto found = dates_.find(indexDate);
  return found == dates_.end() ? DayLoad::absent : found->second.state;
}

const HeldRows &LoadedDays::held(const std::string &indexDate) const
{
  static const HeldRows none;
  const auto found = dates_.find(indexDate);
  return found == dates_.end() ? none : found->second.held;
}
