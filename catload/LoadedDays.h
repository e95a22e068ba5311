// What the database already holds of each index date of a tree, so that a
// --skip-loaded run stores each day once and never a day twice.
#pragma once

#include <map>
#include <string>

#include "TreeSummary.h"

class TDatabase;

struct HeldRows {
  long long dayRows = 0;    // day rows of this system and date
  long long recordRows = 0; // record rows of this date
};

enum class DayLoad {
  absent,  // nothing of the date: import it
  loaded,  // day row and every record: skip it
  partly,  // anything else: report it and leave it alone
};

DayLoad judgeDay(const HeldRows &held, long long recordsInTree);

// Counts through the database's own queries, in whatever transaction it runs.
// Throws a std::string when a count cannot be had.
HeldRows heldRows(TDatabase &db, const std::string &systemId, const std::string &indexDate);

// The state of every date of the tree, taken once before the import, so that
// the days a run stores itself do not change its decisions.
class LoadedDays {
public:
  LoadedDays(TDatabase &db, const std::string &systemId, const TreeSummary &tree);
  DayLoad state(const std::string &indexDate) const;
  const HeldRows &held(const std::string &indexDate) const;

private:
  struct Entry {
    HeldRows held;
    DayLoad state;
  };
  std::map<std::string, Entry> dates_;
};
