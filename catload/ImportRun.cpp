#include "ImportRun.h"

#include <memory>

#include <qeldb>

#include "DayLoop.h"
#include "IndexTree.h"
#include "LoadedDays.h"
#include "Progress.h"
#include "RunReport.h"
#include "ServerWarnings.h"
#include "StatementWriter.h"
#include "StdStreams.h"
#include "TraceOutput.h"

namespace {

// The default run: one statement per row, on the leader's own thread, each
// note acted on as it is written, so that a statement's line is out before
// it runs.
void importInline(TDatabase &database, const CommandLine &line, RunReport &report)
{
  WalkPosition at;
  Notes notes([&report, &database, &at](Note &&note) {
    // What the server warned of came with the statements before this note.
    for (Note &warned : serverWarningNotes(database, at))
      report.apply(std::move(warned));
    report.apply(std::move(note));
  });
  StatementWriter writer(database, notes, line.systemId, line.skipLoaded || line.keepGoing);
  TreeWalk walk(line.indexDir, TreeWalk::Options{1, 1, line.skipLoaded});
  std::unique_ptr<LoadedDays> loaded;
  if (line.skipLoaded)
    loaded = std::make_unique<LoadedDays>(
        line.systemId, LoadedDays::ReadHeld([&] { return HeldDates::read(database, line.systemId); }));
  DayLoop loop{walk, writer, at, notes, loaded.get(), nullptr, line.keepGoing};
  importSteps(loop);
  writer.finish();
}

} // namespace

ImportOutcome importIndexTree(TDatabase &database, const CommandLine &line, RunLedger &ledger,
                              const OpenDatabase &openMore, ReportFile *reportFile)
{
  // The progress display is for the option runs, and only on a terminal.
  const bool showProgress = (line.bulk || line.skipLoaded) && errorIsTerminal();
  const TreeSize size = showProgress ? measureTree(line.indexDir) : TreeSize();
  Progress progress(size.dayFiles, size.bytes, showProgress ? STDERR_FILENO : -1);
  TraceOutput output(&progress);
  // A check, and a run that may replace dates, are led as a bulk run is:
  // each worker compares or stores whole days.
  const bool led = line.bulk || line.check || line.replace;
  RunReport report(output, ledger, progress, led ? RunReport::Telling::storedLines : RunReport::Telling::statements,
                   reportFile);
  try {
    if (led) {
      // SQLite has one writer: more connections would only wait for each other.
      const int workers = database.GetDbTypeNo() == DbTypePg ? line.jobs : 1;
      // What is held is read once, before any connection is taken over.
      leadWorkers(line, workers, database, openMore, report,
                  line.skipLoaded || line.check ? HeldDates::read(database, line.systemId) : nullptr);
    } else {
      importInline(database, line, report);
    }
  } catch (...) {
    // The lines of the days begun go out before the failure is told.
    try {
      output.releaseAll();
    } catch (...) {
    }
    throw;
  }
  output.releaseAll();
  progress.clear();
  return ImportOutcome{report.datesLeftAlone(), report.sharedLeftAlone(), report.checked()};
}
