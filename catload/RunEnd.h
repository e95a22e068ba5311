// The run's last lines on standard error and its status, once the import is
// over: what it stored, left out or left alone, what a person must see to,
// and, after a failure, its reason and what is stored all the same.
#pragma once

#include <exception>

#include "ImportRun.h"

class RunLedger;
class TDatabase;
struct CommandLine;

extern const char *const toolName;

// Whether each day of the run is a transaction of its own: with --bulk and
// --replace (a date stored anew is one transaction), and on SQLite with
// --skip-loaded or --keep-going. Otherwise a run on PostgreSQL is one
// transaction, and a run on SQLite commits each statement as it runs.
bool daysOfTheirOwn(const TDatabase &database, const CommandLine &line);

// What the server warned of at the run's own commit: on PostgreSQL, where
// the run is one transaction, every day of it drew the warning.
void takeCommitWarnings(TDatabase &database, const CommandLine &line, RunLedger &ledger);

// A run that ended: its summary and what is left to see to; its status.
int tellRunEnd(const CommandLine &line, const RunLedger &ledger, const ImportOutcome &outcome);

// A run that failed: why, and what it stored. True when the run's own
// transaction may or may not have been committed.
bool tellRunFailure(const std::exception_ptr &failure, const TDatabase &database, const CommandLine &line,
                    const RunLedger &ledger);
