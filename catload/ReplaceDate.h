// One date of several day files, or any date of a --replace run: all of its
// day files handled together, in one transaction under the date's lock, and
// judged by its rows as --check judges it.
//   --replace: left out when held; left alone when another system shares it
//   (records carry no system id); else stored anew: this system's day rows
//   of the date and the date's records deleted, then its day files stored.
//   --skip-loaded: the day files not yet stored are stored, each once, when
//   the rows held are exactly those of the others; a date held otherwise is
//   left alone (DatePlan.h).
#pragma once

#include <string>
#include <vector>

#include "DatePlan.h"

class BulkDayWriter;

enum class DateMode { replace, complete };

// files: the date's day files in walk order. heldWhenBegun: complete only,
// the date was held whole when the run began (LoadedDays.h); it is skipped
// without its lock.
void storeDate(DateMode mode, const std::vector<const WalkStep *> &files, BulkDayWriter &writer, Notes &notes,
               const std::string &systemId, const WalkDay &walkDay, bool heldWhenBegun = false);
