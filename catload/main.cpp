// catload: imports an index tree into the archive database, one day row per
// day index file and one record row per index record, tracing every step.
#include <iostream>
#include <memory>
#include <string>

#include <qeldb>

#include "Failure.h"
#include "ImportRun.h"
#include "InfoOptions.h"
#include "Options.h"
#include "StdStreams.h"
#include "Trace.h"

namespace {

const char *const toolName = "catload";

// What a failed run leaves behind, told after the reason it failed: on
// PostgreSQL a default run is one transaction; --bulk, and every run with
// --skip-loaded on SQLite, store each day whole in one of its own.
std::string whatIsStored(const TDatabase &database, const CommandLine &line)
{
  if (database.GetDbTypeNo() == DbTypePg && !line.bulk)
    return "Nothing of this run was stored.";
  if (line.bulk || line.skipLoaded)
    return "The days before the failure are stored.";
  return "The statements before the failure are stored.";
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

void reportRunFailure(const std::exception_ptr &failure, const TDatabase &database, const CommandLine &line)
{
  try {
    std::rethrow_exception(failure);
  } catch (const pqxx::in_doubt_error &error) {
    reportFailure(toolName, "The commit's outcome is unknown: " + clientMessage(error));
    reportFailure(toolName, "Whether this run was stored is not known; look in the database before running it again.");
    return;
  } catch (...) {
    reportCaught(toolName, failure);
  }
  reportFailure(toolName, whatIsStored(database, line));
}

int run(int argc, char *argv[])
{
  const std::optional<CommandLine> commandLine = parseCommandLine(argc, argv);
  if (!commandLine)
    return usage(toolName);

  std::unique_ptr<TDatabase> pTDatabase;
  try {
    pTDatabase = OpenArchiveDb(SecFilePath());
  } catch (...) {
    reportCaught(toolName, std::current_exception());
    return failureStatus;
  }

  ImportOutcome outcome;
  try {
    TRunGuard run(*pTDatabase);
    outcome = importIndexTree(*pTDatabase, *commandLine);
    commitRun(run);
  } catch (...) {
    reportRunFailure(std::current_exception(), *pTDatabase, *commandLine);
    return failureStatus;
  }
  if (outcome.partlyLoaded.empty())
    return 0;
  std::string dates;
  for (const std::string &indexDate : outcome.partlyLoaded)
    dates += (dates.empty() ? "" : ", ") + indexDate;
  reportFailure(toolName, "Partly loaded days left alone: " + dates);
  return failureStatus;
}

} // namespace

int main(int argc, char *argv[])
{
  keepStandardDescriptorsOpen();
  answerInfoOption(toolName, argc, argv);
  try {
    return run(argc, argv);
  } catch (...) {
    reportCaught(toolName, std::current_exception());
  }
  return failureStatus;
}
