// catload: imports an index tree into the archive database, one day row per
// day index file and one record row per index record, tracing every step.
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include <qeldb>

#include "CheckRun.h"
#include "ExitStatus.h"
#include "Failure.h"
#include "ImportRun.h"
#include "InfoOptions.h"
#include "Options.h"
#include "ReportFile.h"
#include "RunLedger.h"
#include "StandardOutput.h"
#include "StdStreams.h"
#include "StopSignals.h"
#include "TraceOutput.h"

namespace {

const char *const toolName = "catload";

// Whether each day of the run is a transaction of its own: with --bulk and
// --replace (a date stored anew is one transaction), and on SQLite with
// --skip-loaded or --keep-going. Otherwise a run on PostgreSQL is one
// transaction, and a run on SQLite commits each statement as it runs.
bool daysOfTheirOwn(const TDatabase &database, const CommandLine &line)
{
  return line.bulk || line.replace || ((line.skipLoaded || line.keepGoing) && database.GetDbTypeNo() == DbTypeLite);
}

// What a failed run leaves behind, told after the reason it failed.
std::string whatIsStored(const TDatabase &database, const CommandLine &line, const RunLedger &ledger)
{
  if (daysOfTheirOwn(database, line))
    return ledger.committedDays(stopRequested());
  if (database.GetDbTypeNo() == DbTypePg)
    return "Nothing of this run was stored.";
  return stopRequested() ? "The statements before the stop are stored." : "The statements before the failure are stored.";
}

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

// True when the run's own transaction may or may not have been committed.
bool reportRunFailure(const std::exception_ptr &failure, const TDatabase &database, const CommandLine &line,
                      const RunLedger &ledger)
{
  try {
    std::rethrow_exception(failure);
  } catch (const pqxx::in_doubt_error &error) {
    reportFailure(toolName, "The commit's outcome is unknown: " + clientMessage(error));
    if (!daysOfTheirOwn(database, line)) {
      reportFailure(toolName, "Whether this run was stored is not known; look in the database before running it again.");
      return true;
    }
  } catch (...) {
    // A stop cancels what runs: the cancel is not the run's reason.
    if (stopRequested()) {
      reportFailure(toolName, stopMessage());
      if (!std::cout)
        reportFailure(toolName, "The rest of the trace was dropped: standard output was not being read.");
    } else {
      reportCaught(toolName, failure);
    }
  }
  reportFailure(toolName, whatIsStored(database, line, ledger));
  // Another job's commit may have met the same lost server.
  const std::string inDoubt = ledger.daysInDoubt();
  if (!inDoubt.empty())
    reportFailure(toolName, "Whether " + inDoubt + (inDoubt.find(',') == std::string::npos ? " was" : " were") +
                                " stored is not known; look in the database before running it again.");
  if (ledger.daysLeftOut() > 0)
    reportFailure(toolName, ledger.leftOutDays());
  if (!ledger.warnedDays().empty())
    reportFailure(toolName, ledger.warnedDays());
  return false;
}

std::string datesText(const std::set<std::string> &indexDates)
{
  std::string dates;
  for (const std::string &indexDate : indexDates)
    dates += (dates.empty() ? "" : ", ") + indexDate;
  return dates;
}

// What the server warned of at the run's own commit: on PostgreSQL, where
// the run is one transaction, every day of it drew the warning.
void takeCommitWarnings(TDatabase &database, const CommandLine &line, RunLedger &ledger)
{
  const std::vector<std::string> warnings = database.TakeServerWarnings();
  for (const std::string &warning : warnings)
    std::cerr << toolName << ": server warning, at the run's commit: "
              << (errorIsTerminal() ? masked(warning) : warning) << std::endl;
  if (!warnings.empty() && !daysOfTheirOwn(database, line))
    ledger.runWarned();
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
    outcomeUnknown = reportRunFailure(std::current_exception(), *pTDatabase, *commandLine, ledger);
    return failureStatus;
  }
  // A date a person must mend outweighs days a later run may store.
  const int status = !outcome.partlyLoaded.empty() || !outcome.shared.empty() ? datesToMendStatus
                     : ledger.daysLeftOut() > 0                              ? daysLeftOutStatus
                                                                             : allWellStatus;
  // Every run ends with what it did, beside its trace; with --quiet only
  // when there is something to see to.
  if (!commandLine->quiet || status != allWellStatus || ledger.daysWarned() > 0)
    std::cerr << toolName << ": " << ledger.summary() << std::endl;
  if (!outcome.partlyLoaded.empty())
    reportFailure(toolName, "Partly loaded days left alone: " + datesText(outcome.partlyLoaded));
  if (!outcome.shared.empty())
    reportFailure(toolName, "Dates shared with another system left alone: " + datesText(outcome.shared));
  if (ledger.daysLeftOut() > 0)
    reportFailure(toolName, ledger.leftOutDays());
  if (ledger.daysWarned() > 0)
    reportFailure(toolName, ledger.warnedDays());
  return status;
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
