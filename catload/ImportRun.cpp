#include "ImportRun.h"

#include <memory>
#include <optional>

#include <qeldb>

#include "BulkDayWriter.h"
#include "IndexTree.h"
#include "LoadedDays.h"
#include "Progress.h"
#include "ReadAhead.h"
#include "RunLedger.h"
#include "StdStreams.h"
#include "StatementWriter.h"
#include "Trace.h"

namespace {

struct Run {
  StepSource &steps;
  DayWriter &writer;
  Trace &trace;
  Progress &progress;
  std::optional<LoadedDays> &loaded;
  RunLedger &ledger;
};

// Whether the day just opened is stored; a day left out is traced here.
bool storeDay(Run &run, const WalkStep &day, ImportOutcome &outcome)
{
  const LoadedDays::Judgement &judged = run.loaded->judge(day.indexDate, day.recordsOfDate);
  if (judged.state == DayLoad::absent)
    return true;
  if (judged.state == DayLoad::loaded) {
    run.trace.line("\t\talready loaded, skipped", "");
  } else {
    run.trace.line("\t\tpartly loaded: ", run.loaded->partlyLoaded(day.indexDate, judged));
    outcome.partlyLoaded.insert(day.indexDate);
  }
  run.progress.daySkipped(day.bytes);
  run.ledger.daySkipped();
  return false;
}

ImportOutcome importSteps(Run &run)
{
  ImportOutcome outcome;
  long long dayBytes = 0;
  for (;;) {
    WalkStep step = run.steps.next();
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
      run.writer.lockDay(step.indexDate);
      if (run.loaded) {
        const bool store = storeDay(run, step, outcome);
        run.steps.decide(store);
        if (!store) {
          run.writer.leaveDay();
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
      if (step.failure)
        std::rethrow_exception(step.failure);
      if (step.dayEnd) {
        run.writer.endDay();
        run.progress.dayDone(dayBytes);
      }
      break;
    case WalkStep::Kind::failed:
      std::rethrow_exception(step.failure);
    case WalkStep::Kind::end:
      return outcome;
    }
  }
}

} // namespace

ImportOutcome importIndexTree(TDatabase &database, const CommandLine &line, RunLedger &ledger)
{
  // The progress display is for the option runs, and only on a terminal.
  const bool showProgress = (line.bulk || line.skipLoaded) && errorIsTerminal();
  const TreeSize size = showProgress ? measureTree(line.indexDir) : TreeSize();
  Progress progress(size.dayFiles, size.bytes, showProgress ? STDERR_FILENO : -1);
  Trace trace(&progress);

  std::unique_ptr<DayWriter> writer;
  std::unique_ptr<StepSource> steps;
  if (line.bulk) {
    writer = std::make_unique<BulkDayWriter>(database, trace, ledger, line.systemId);
    steps = std::make_unique<ReadAhead>(line.indexDir, line.skipLoaded, line.skipLoaded);
  } else {
    writer = std::make_unique<StatementWriter>(database, trace, ledger, line.systemId, line.skipLoaded);
    steps = std::make_unique<InlineSteps>(line.indexDir, TreeWalk::Options{1, 1, line.skipLoaded});
  }
  std::optional<LoadedDays> loaded;
  if (line.skipLoaded)
    loaded.emplace(line.systemId, [&](const std::string &sql) { return writer->count(sql); });

  Run run{*steps, *writer, trace, progress, loaded, ledger};
  ImportOutcome outcome = importSteps(run);
  progress.clear();
  return outcome;
}
