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

// Nothing found different, but a day file could not be read: the check is
// not whole. A difference found besides is the stronger news (1).
constexpr int unreadStatus = 2;

std::string plural(long long count, const std::string &word)
{
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

int checkArchive(TDatabase &database, const CommandLine &line, ReportFile *report)
{
  RunLedger ledger;
  const ImportOutcome outcome =
      importIndexTree(database, line, ledger, [] { return OpenArchiveDbToRead(SecFilePath()); }, report);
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
  auto of = [&](CheckVerdict verdict) { return tally.files[static_cast<int>(verdict)]; };
  const long long unread = of(CheckVerdict::unread);
  const bool matches = files == of(CheckVerdict::held) && onlyInArchive == 0;
  const bool differs = files - of(CheckVerdict::held) - unread > 0 || onlyInArchive > 0;
  const std::string summary =
      "checked " + plural(files, "day file") + ": " + std::to_string(of(CheckVerdict::held)) + " held, " +
      std::to_string(of(CheckVerdict::missing)) + " missing, " + std::to_string(of(CheckVerdict::partly)) +
      " partly loaded, " + std::to_string(of(CheckVerdict::different)) + " different" +
      (unread > 0 ? ", " + std::to_string(unread) + " not judged" : "") + "; " + plural(onlyInArchive, "date") +
      " not in the tree: " + (matches ? "the archive matches the tree" : "the archive does not match the tree");
  std::cout << summary << std::endl;
  checkTraceWritten();
  // Whoever started the check (cron) hears of a mismatch, not only its status.
  if (!matches)
    std::cerr << "catload: " << summary << std::endl;
  return matches ? 0 : differs ? 1 : unreadStatus;
}
