/*
 * Runs the comparison of the tree first, then uses the dates in its tally to pick out those held
 * only in the archive, and ends with one summary line. A date missing from the tree counts against
 * the match just as a day file that is not held does.
 */
#include "CheckRun.h"

#include <iostream>
#include <string>
#include <vector>

#include <TArchiveReader.hxx>
#include <qeldb>

#include "ImportRun.h"
#include "RunLedger.h"
#include "StdStreams.h"
#include "TraceOutput.h"

namespace {

std::vector<std::string> datesOfTheSystem(TDatabase &database, const std::string &systemId)
{
  // The read is ended before the dates are returned, so it is not open while the caller prints
  // them.
  TArchiveReader reader(database);
  reader.BeginRead();
  std::vector<std::string> dates = reader.DayDates(systemId);
  reader.EndRead();
  return dates;
}

std::string plural(long long count, const std::string &word)
{
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

int checkArchive(TDatabase &database, const CommandLine &line)
{
  RunLedger ledger;
  const ImportOutcome outcome =
      importIndexTree(database, line, ledger, [] { return OpenArchiveDbToRead(SecFilePath()); });
  const RunReport::CheckTally &tally = outcome.checked;

  long long onlyInArchive = 0;
  for (const std::string &indexDate : datesOfTheSystem(database, line.systemId)) {
    if (tally.dates.count(indexDate))
      continue;
    ++onlyInArchive;
    std::cout << "not in the tree: " << shownText(indexDate) << ", held for " << shownText(line.systemId) << std::endl;
  }
  long long files = 0;
  for (long long count : tally.files)
    files += count;
  // With 10 day files of which 9 are held, the result is no match and status 1. An empty tree
  // matches only an archive without dates for the system.
  const bool matches = files == tally.files[static_cast<int>(CheckVerdict::held)] && onlyInArchive == 0;
  std::cout << "checked " << plural(files, "day file") << ": " << tally.files[static_cast<int>(CheckVerdict::held)]
            << " held, " << tally.files[static_cast<int>(CheckVerdict::missing)] << " missing, "
            << tally.files[static_cast<int>(CheckVerdict::partly)] << " partly loaded, "
            << tally.files[static_cast<int>(CheckVerdict::different)] << " different; " << plural(onlyInArchive, "date")
            << " not in the tree: "
            << (matches ? "the archive matches the tree" : "the archive does not match the tree") << std::endl;
  checkTraceWritten();
  return matches ? 0 : 1;
}
