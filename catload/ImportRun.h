// One import of an index tree, in every mode: the walk's steps (StepSource),
// the trace of months and day files, the days already held left out
// (--skip-loaded), the progress display, and a DayWriter that stores each day.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Options.h"

class DayWriter;
class LoadedDays;
class Progress;
class RunLedger;
class StepSource;
class TDatabase;
class Trace;

struct ImportOutcome {
  // Dates found partly loaded and left alone; the run then fails after the other days.
  std::set<std::string> partlyLoaded;
};

// Opens one more connection to the archive database, for --jobs.
using OpenDatabase = std::function<std::unique_ptr<TDatabase>()>;

// Imports the tree the command line names into the database, keeping the
// ledger as it goes. Whatever ends the import passes through, after the
// trace of every day begun; what it stored by then is in the ledger (the
// run's own transaction is the caller's to commit).
ImportOutcome importIndexTree(TDatabase &database, const CommandLine &commandLine, RunLedger &ledger,
                              const OpenDatabase &openMore);

// What one job of a run stores days with. loaded is null unless days
// already held are left out.
struct RunParts {
  StepSource &steps;
  DayWriter &writer;
  Trace &trace;
  Progress &progress;
  LoadedDays *loaded;
  RunLedger &ledger;
};

// Takes the steps up to the end of the walk, storing its days; a failure
// passes through. The writer's finish() is the caller's.
void importSteps(RunParts &run);
