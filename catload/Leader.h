// The leader of a --bulk, --check or --replace run, with one worker or
// many: it alone walks the tree's listing, hands day files to its workers
// in tree order, keeps day files of one date apart, and reports everything
// the workers send back (RunReport). Each worker owns a connection and
// stores whole days (Worker.h).
//
// The leader alone owns the outcome. Whatever fails (a worker's day, the
// listing, the trace, a stop signal) ends the handing out: days not yet
// taken are taken back, the days in flight end as they would (committed,
// or rolled back by the worker that failed), every worker is heard to its
// end, and only then is the earliest failure the run's. A tree that cannot
// be listed further lets every day listed before it be stored.
#pragma once

#include <functional>
#include <memory>

#include "Options.h"

class HeldDates;
class RunReport;
class TDatabase;

// Opens one more connection to the archive database.
using OpenDatabase = std::function<std::unique_ptr<TDatabase>()>;

// Stores the tree over `workers` connections, the first of them `database`;
// the run's failure passes through once every worker is done.
// held: what the archive held when the run began (LoadedDays.h), for
// --skip-loaded and --check.
void leadWorkers(const CommandLine &line, int workers, TDatabase &database, const OpenDatabase &openMore,
                 RunReport &report, std::shared_ptr<const HeldDates> held = nullptr);
