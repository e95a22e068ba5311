// One import of an index tree, in every mode: the walk's steps (StepSource),
// the trace of months and day files, the days already held left out
// (--skip-loaded), the progress display, and a DayWriter that stores each day.
#pragma once

#include <set>
#include <string>

#include "Options.h"

class RunLedger;
class TDatabase;

struct ImportOutcome {
  // Dates found partly loaded and left alone; the run then fails after the other days.
  std::set<std::string> partlyLoaded;
};

// Imports the tree the command line names into the database, keeping the
// ledger as it goes. Whatever ends the import passes through; what it stored
// by then is in the ledger (the run's own transaction is the caller's to commit).
ImportOutcome importIndexTree(TDatabase &database, const CommandLine &commandLine, RunLedger &ledger);
