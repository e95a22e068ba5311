// --bulk --jobs N on PostgreSQL: N connections, each storing whole days, each
// day in a transaction of its own as with one. One walk lists the tree; each
// job takes the next day file from it, reads it and stores it, while the
// others do the same with theirs. The trace stays in tree order (TraceOutput),
// the progress display counts every job, and day files that share an index
// date are stored one after the other. A failure ends the handing out of
// days: the days the other jobs are storing end as they would, and the
// earliest failure is the run's.
#pragma once

#include "ImportRun.h"

class TraceOutput;

struct JobsRun {
  const CommandLine &line;
  TDatabase &database; // the first job's connection
  const OpenDatabase &openMore;
  TraceOutput &output;
  Progress &progress;
  LoadedDays *loaded;
  RunLedger &ledger;
};

void importInJobs(const JobsRun &run);
