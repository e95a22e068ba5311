#include "ImportRun.h"

#include <qeldb>

#include "BulkDayWriter.h"
#include "IndexTree.h"
#include "Jobs.h"
#include "LoadedDays.h"
#include "Progress.h"
#include "ReadAhead.h"
#include "RunLedger.h"
#include "StdStreams.h"
#include "StatementWriter.h"
#include "Trace.h"

namespace {

// Whether the day just opened is stored; a day left out is let go (its lock
// first, so that no transaction waits on the trace) and traced here.
bool storeDay(RunParts &run, const WalkStep &day)
{
  const LoadedDays::Judgement judged = run.loaded->judge(
      day.indexDate, day.recordsOfDate, day.dayFilesOfDate,
      [&](const std::string &sql) { return run.writer.count(sql); });
  if (judged.state == DayLoad::absent)
    return true;
  run.writer.leaveDay();
  if (judged.state == DayLoad::loaded) {
    run.trace.line("\t\talready loaded, skipped", "");
    run.ledger.daySkipped();
  } else {
    run.trace.line("\t\tpartly loaded: ", run.loaded->partlyLoaded(day.indexDate, judged));
    run.loaded->leftAlone(day.indexDate);
    run.ledger.dayPartlyLoaded();
  }
  run.progress.daySkipped(day.bytes);
  return false;
}

} // namespace

void importSteps(RunParts &run)
{
  long long dayBytes = 0;
  for (;;) {
    WalkStep step = run.steps.next();
    // A month's line goes with the first day after it.
    run.trace.atDay(step.kind == WalkStep::Kind::month ? step.day + 1 : step.day);
    switch (step.kind) {
    case WalkStep::Kind::month:
      run.trace.line("month: ", step.name);
      if (run.loaded)
        run.loaded->newMonth();
      break;
    case WalkStep::Kind::dayFile:
      run.trace.line("\tidx: ", step.name);
      break;
    case WalkStep::Kind::dayOpened:
      // Under the day's lock, what is held is what the day is judged by.
      run.writer.lockDay(step.indexDate, step.records);
      if (run.loaded) {
        const bool store = storeDay(run, step);
        run.steps.decide(store);
        if (!store) {
          run.trace.settle(step.day);
          break;
        }
      }
      dayBytes = step.bytes;
      run.writer.beginDay(step.indexDate);
      break;
    case WalkStep::Kind::records:
      for (const DayRecord &record : step.rows)
        run.writer.addRecord(record);
      run.progress.recordsStored(static_cast<long long>(step.rows.size()));
      if (step.failure) {
        run.writer.stopAtTreeFailure();
        std::rethrow_exception(step.failure);
      }
      if (step.dayEnd) {
        run.writer.endDay();
        run.progress.dayDone(dayBytes);
      }
      break;
    case WalkStep::Kind::failed:
      run.writer.stopAtTreeFailure();
      std::rethrow_exception(step.failure);
    case WalkStep::Kind::end:
      return;
    }
  }
}

ImportOutcome importIndexTree(TDatabase &database, const CommandLine &line, RunLedger &ledger,
                              const OpenDatabase &openMore)
{
  // The progress display is for the option runs, and only on a terminal.
  const bool showProgress = (line.bulk || line.skipLoaded) && errorIsTerminal();
  const TreeSize size = showProgress ? measureTree(line.indexDir) : TreeSize();
  Progress progress(size.dayFiles, size.bytes, showProgress ? STDERR_FILENO : -1);
  TraceOutput output(&progress);
  std::unique_ptr<LoadedDays> loaded;
  if (line.skipLoaded)
    loaded = std::make_unique<LoadedDays>(line.systemId);

  try {
    // SQLite has one writer: more connections would only wait for each other.
    if (line.jobs > 1 && database.GetDbTypeNo() == DbTypePg) {
      importInJobs(JobsRun{line, database, openMore, output, progress, loaded.get(), ledger});
    } else {
      Trace trace(output);
      std::unique_ptr<DayWriter> writer;
      std::unique_ptr<StepSource> steps;
      if (line.bulk) {
        writer = std::make_unique<BulkDayWriter>(database, trace, ledger, line.systemId, !line.skipLoaded);
        steps = std::make_unique<ReadAhead>(line.indexDir, line.skipLoaded, line.skipLoaded);
      } else {
        writer = std::make_unique<StatementWriter>(database, trace, ledger, line.systemId, line.skipLoaded);
        steps = std::make_unique<InlineSteps>(line.indexDir, TreeWalk::Options{1, 1, line.skipLoaded});
      }
      RunParts run{*steps, *writer, trace, progress, loaded.get(), ledger};
      importSteps(run);
      writer->finish();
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
  ImportOutcome outcome;
  if (loaded)
    outcome.partlyLoaded = loaded->datesLeftAlone();
  return outcome;
}
