// One import of an index tree, in every mode. The default run stores the
// tree inline on the one connection (StatementWriter); --bulk hands it to a
// leader and its workers (Leader.h), one worker on SQLite, which has one
// writer. Either way the days go through the one loop (DayLoop.h) and
// everything the run reports has one owner (RunReport.h).
#pragma once

#include <set>
#include <string>

#include "Leader.h"
#include "Options.h"
#include "RunReport.h"

class RunLedger;
class ReportFile;
class TDatabase;

struct ImportOutcome {
  // Dates found partly loaded and left alone; the run then fails after the other days.
  std::set<std::string> partlyLoaded;
  // Dates another system shares, left alone by --replace; the run then fails the same way.
  std::set<std::string> shared;
  // Of a --check run: what each day file was found to be.
  RunReport::CheckTally checked;
};

// Imports the tree the command line names into the database, keeping the
// ledger as it goes. Whatever ends the import passes through, after the
// trace of every day begun; what it stored by then is in the ledger (the
// run's own transaction is the caller's to commit).
// report: where each day file's outcome is told as well, when asked for.
ImportOutcome importIndexTree(TDatabase &database, const CommandLine &commandLine, RunLedger &ledger,
                              const OpenDatabase &openMore, ReportFile *report = nullptr);
