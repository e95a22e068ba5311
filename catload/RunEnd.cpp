#include "RunEnd.h"

#include <iostream>
#include <set>
#include <string>

#include <qeldb>

#include "ExitStatus.h"
#include "Failure.h"
#include "Options.h"
#include "RunLedger.h"
#include "StdStreams.h"
#include "StopSignals.h"

const char *const toolName = "catload";

bool daysOfTheirOwn(const TDatabase &database, const CommandLine &line)
{
  return line.bulk || line.replace || ((line.skipLoaded || line.keepGoing) && database.GetDbTypeNo() == DbTypeLite);
}

namespace {

// What a failed run leaves behind, told after the reason it failed.
std::string whatIsStored(const TDatabase &database, const CommandLine &line, const RunLedger &ledger)
{
  if (daysOfTheirOwn(database, line))
    return ledger.committedDays(stopRequested());
  if (database.GetDbTypeNo() == DbTypePg)
    return "Nothing of this run was stored.";
  return stopRequested() ? "The statements before the stop are stored." : "The statements before the failure are stored.";
}

std::string datesText(const std::set<std::string> &indexDates)
{
  std::string dates;
  for (const std::string &indexDate : indexDates)
    dates += (dates.empty() ? "" : ", ") + indexDate;
  return dates;
}

} // namespace

void takeCommitWarnings(TDatabase &database, const CommandLine &line, RunLedger &ledger)
{
  const std::vector<std::string> warnings = database.TakeServerWarnings();
  for (const std::string &warning : warnings)
    std::cerr << toolName << ": server warning, at the run's commit: "
              << (errorIsTerminal() ? masked(warning) : warning) << std::endl;
  if (!warnings.empty() && !daysOfTheirOwn(database, line))
    ledger.runWarned();
}

int tellRunEnd(const CommandLine &line, const RunLedger &ledger, const ImportOutcome &outcome)
{
  // A date a person must mend outweighs days a later run may store.
  const int status = !outcome.partlyLoaded.empty() || !outcome.shared.empty() ? datesToMendStatus
                     : ledger.daysLeftOut() > 0                              ? daysLeftOutStatus
                                                                             : allWellStatus;
  // Every run ends with what it did, beside its trace; with --quiet only
  // when there is something to see to.
  if (!line.quiet || status != allWellStatus || ledger.daysWarned() > 0)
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

bool tellRunFailure(const std::exception_ptr &failure, const TDatabase &database, const CommandLine &line,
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
