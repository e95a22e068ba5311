// What the leader hands a worker, apart from how the worker stores it, so
// that reading a task ahead (ReadAhead.h) knows no database.
#pragma once

#include <vector>

#include "TreeWalk.h"

// A day file to store or compare, with the other day files of its date
// (--replace, --skip-loaded: judged and stored with it in one transaction,
// ReplaceDate.h; --check: compared with it), so that one worker alone
// judges a date.
struct DayTask {
  WalkStep dayFile;
  std::vector<WalkStep> moreOfDate;
};
