// catload: imports an index tree into the archive database, one day row per
// day index file and one record row per index record, tracing every step.
// A run: the command line, the database, the import (the leader and its
// workers, or the default run's one loop: ImportRun.h), its commit, and
// its last lines (RunEnd.h).
#include <memory>
#include <string>

#include <qeldb>

#include "CheckRun.h"
#include "ExitStatus.h"
#include "Failure.h"
#include "ImportRun.h"
#include "InfoOptions.h"
#include "Options.h"
#include "ReportFile.h"
#include "RunEnd.h"
#include "RunLedger.h"
#include "StandardOutput.h"
#include "StdStreams.h"
#include "StopSignals.h"
#include "TraceOutput.h"

namespace {

// On PostgreSQL the run is stored only by this commit; a failed one fails the run.
void commitRun(TRunGuard &run)
{
  checkTraceWritten();
  try {
    run.Commit();
  } catch (const pqxx::in_doubt_error &) {
    throw; // the connection did not live to tell the outcome
  } catch (const std::exception &error) {
    throw "The commit failed: " + clientMessage(error);
  }
}

int importOrCheck(const CommandLine *commandLine, ReportFile *report, bool &outcomeUnknown)
{
  if (commandLine->check) {
    try {
      std::unique_ptr<TDatabase> archive = OpenArchiveDbToRead(SecFilePath());
      return checkArchive(*archive, *commandLine, report);
    } catch (...) {
      reportCaught(toolName, std::current_exception());
      return failureStatus;
    }
  }

  std::unique_ptr<TDatabase> pTDatabase;
  try {
    pTDatabase = OpenArchiveDb(SecFilePath());
  } catch (...) {
    reportCaught(toolName, std::current_exception());
    // A stop ends a wait for the database too: it is the reason.
    if (stopRequested())
      reportFailure(toolName, stopMessage());
    return failureStatus;
  }

  // A default run on SQLite stores each statement as it runs: its days are told as they end.
  if (report && pTDatabase->GetDbTypeNo() == DbTypeLite && !daysOfTheirOwn(*pTDatabase, *commandLine))
    report->storedAsTheyRun();
  ImportOutcome outcome;
  RunLedger ledger;
  try {
    TRunGuard run(*pTDatabase);
    outcome = importIndexTree(*pTDatabase, *commandLine, ledger, [] { return OpenArchiveDb(SecFilePath()); },
                              report);
    commitRun(run);
    if (report)
      report->runCommitted();
    takeCommitWarnings(*pTDatabase, *commandLine, ledger);
  } catch (...) {
    // On SQLite the statements run are stored, whatever came after them.
    if (report && pTDatabase->GetDbTypeNo() == DbTypeLite)
      report->runCommitted();
    outcomeUnknown = tellRunFailure(std::current_exception(), *pTDatabase, *commandLine, ledger);
    return failureStatus;
  }
  return tellRunEnd(*commandLine, ledger, outcome);
}

int run(int argc, char *argv[])
{
  const std::optional<CommandLine> commandLine = parseCommandLine(argc, argv);
  if (!commandLine)
    return usage(toolName);
  std::unique_ptr<ReportFile> report;
  if (!commandLine->report.empty()) {
    try {
      report = std::make_unique<ReportFile>(commandLine->report);
    } catch (...) {
      reportCaught(toolName, std::current_exception());
      return failureStatus;
    }
  }
  bool outcomeUnknown = false;
  const int status = importOrCheck(&*commandLine, report.get(), outcomeUnknown);
  if (!report)
    return status;
  try {
    report->summary(status, outcomeUnknown);
  } catch (...) {
    reportCaught(toolName, std::current_exception());
    return failureStatus;
  }
  return status;
}

} // namespace

int main(int argc, char *argv[])
{
  catchStopSignals();
  writeStandardOutputBounded();
  keepStandardDescriptorsOpen();
  answerInfoOption(toolName, argc, argv);
  int status = failureStatus;
  try {
    status = run(argc, argv);
  } catch (...) {
    reportCaught(toolName, std::current_exception());
  }
  restoreStandardOutput();
  return status;
}
