#include "DayLoop.h"

#include <algorithm>

#include <qeldb>

#include "CheckDayWriter.h"
#include "DayWriter.h"
#include "Failure.h"
#include "LoadedDays.h"
#include "Notes.h"
#include "StopSignals.h"

namespace {

void tellHeld(DayLoop &run, const WalkStep &day)
{
  run.notes.add(Note::Kind::skipped, day.day, day.bytes);
}

// Judges the date of the day just opened by its rows, under its lock, and
// plans each of its day files; false when the writer or the walk cannot
// read them. A date of several day files is held until the last of them.
bool planByRows(DayLoop &run, const WalkStep &day)
{
  std::unique_ptr<RowsSource> rows = run.writer.lockedRows();
  if (!rows)
    return false;
  std::vector<WalkStep> files(1);
  files[0].day = day.day;
  files[0].month = day.month;
  files[0].name = day.name;
  files[0].sameDate = day.sameDate;
  for (const std::string &other : day.sameDate) {
    WalkStep file;
    file.month = day.month;
    file.name = other;
    file.sameDate = {day.name};
    for (const std::string &more : day.sameDate)
      if (more != other)
        file.sameDate.push_back(more);
    files.push_back(std::move(file));
  }
  std::vector<const WalkStep *> inOrder;
  for (const WalkStep &file : files)
    inOrder.push_back(&file);
  bool walked = true;
  // The judgement's walk is not where the run is: what the server says
  // meanwhile is of the day file just opened.
  WalkPosition aside;
  const std::vector<DayPlan> plans =
      judgeByRows(std::move(rows), run.loaded->systemId(), inOrder,
                  [&](const WalkStep &file, DayWriter &writer, Notes &notes) {
                    std::unique_ptr<StepSource> walk = run.walk.walkOf(file);
                    if (!walk) {
                      walked = false;
                      return;
                    }
                    DayLoop side{*walk, writer, aside, notes, nullptr, nullptr, run.keepGoing};
                    try {
                      importSteps(side);
                    } catch (...) {
                      run.treeFailed = side.treeFailed;
                      throw;
                    }
                  });
  if (!walked)
    return false;
  if (day.dayFilesOfDate > 1)
    run.writer.holdDate(day.indexDate, day.dayFilesOfDate);
  for (std::size_t i = 0; i < files.size(); ++i)
    run.plans[files[i].name] = plans[i];
  return true;
}

// Whether the day just opened is stored; a day left out is let go (its lock
// first, so that no transaction waits on the trace) and told here.
bool storeDay(DayLoop &run, const WalkStep &day)
{
  // A date of several day files is judged by its rows when its first day
  // file comes: counts cannot tell which of them is held.
  if (day.dayFilesOfDate > 1 && !run.plans.count(day.name))
    planByRows(run, day);
  std::optional<DayPlan> plan;
  const auto planned = run.plans.find(day.name);
  if (planned != run.plans.end()) {
    plan = std::move(planned->second);
    run.plans.erase(planned);
  } else {
    const LoadedDays::Judgement judged = run.loaded->judge(
        day.indexDate, day.recordsOfDate, day.dayFilesOfDate,
        [&](const std::string &sql) { return run.writer.count(sql); });
    if (judged.state == DayLoad::absent)
      return true;
    // Another system's records of the date are among those counted: the
    // day's own are looked for among them.
    if (judged.state == DayLoad::loaded && judged.held.otherDayRows > 0 && planByRows(run, day)) {
      plan = std::move(run.plans[day.name]);
      run.plans.erase(day.name);
    } else if (judged.state == DayLoad::loaded) {
      plan = DayPlan{false, Note::Kind::skipped};
    } else {
      plan = DayPlan{false, Note::Kind::partly, run.loaded->partlyLoaded(day.indexDate, judged)};
    }
  }
  if (plan->store)
    return true;
  run.writer.leaveDay();
  Note note{plan->kind, day.day, day.bytes, plan->kind == Note::Kind::skipped ? std::string() : day.indexDate};
  note.why = std::move(plan->why);
  run.notes.add(std::move(note));
  return false;
}

// Whether the day whose reading failed is left out, the run going on: the
// tree's own failures only (a folder that cannot be listed would leave its
// days out unseen), and only when asked to. The day's rows go, its lines
// and the reason stay.
bool leaveOut(DayLoop &run, const WalkStep &step, long long dayBytes)
{
  if (!run.keepGoing || !step.dayLost)
    return false;
  std::string reason;
  try {
    std::rethrow_exception(step.failure);
  } catch (const std::string &text) {
    reason = text;
  } catch (...) {
    return false;
  }
  run.writer.dropDay();
  run.writer.dayUnread(step.day, indexDateOf(step.month, step.name), step.name, step.dayFilesOfDate);
  Note note{Note::Kind::leftOut, step.day, dayBytes, step.month + "/" + step.name};
  note.why = std::move(reason);
  run.notes.add(std::move(note));
  return true;
}

// Whether the writer's failure in the open day is the database refusing
// one of its values, the day put aside whole and the run going on: only
// when asked to, and only when the writer loses nothing else with it.
bool putAside(DayLoop &run, const WalkStep &step, long long dayBytes, const std::string &walkMonth)
{
  const std::string &month = step.month.empty() ? walkMonth : step.month;
  const std::exception_ptr failure = std::current_exception();
  if (!run.keepGoing || !IsRefusedValues(failure))
    return false;
  std::string reason;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &error) {
    reason = "the database refused it: " + clientMessage(error);
  }
  if (!run.writer.refuseDay())
    return false;
  run.walk.skipDay();
  run.writer.dayUnread(step.day, step.indexDate, step.name, step.dayFilesOfDate);
  Note note{Note::Kind::leftOut, step.day, dayBytes, month + "/" + step.name};
  note.why = std::move(reason);
  run.notes.add(std::move(note));
  return true;
}

} // namespace

void importSteps(DayLoop &run)
{
  long long dayBytes = 0;
  WalkStep dayOpen; // the day whose rows are being stored
  bool aside = false; // the open day is put aside: rows of it read already are dropped
  std::string month; // of the day files listed
  for (;;) {
    checkNotStopped();
    WalkStep step = run.walk.next();
    // A month goes with the first day after it.
    run.at.day = step.kind == WalkStep::Kind::month ? step.day + 1 : step.day;
    switch (step.kind) {
    case WalkStep::Kind::month:
      run.notes.add(Note::Kind::month, run.at.day, 0, step.name);
      month = step.name;
      if (run.loaded)
        run.loaded->newMonth();
      run.plans.clear();
      break;
    case WalkStep::Kind::dayFile:
      run.notes.add(Note::Kind::dayFile, step.day, 0, month + "/" + step.name);
      break;
    case WalkStep::Kind::dayOpened:
      run.notes.add(Note::Kind::dayOpened, step.day, step.records, step.indexDate);
      // The index date is the month's name and two characters of the file's.
      run.at.dayFile =
          step.indexDate.substr(0, step.indexDate.size() - std::min<std::size_t>(2, step.indexDate.size())) + "/" +
          step.name;
      run.at.indexDate = step.indexDate;
      run.writer.dayOpened(step);
      // Held whole when the run began: no lock, no query.
      if (run.loaded && run.loaded->heldWhenBegun(step.indexDate, step.recordsOfDate, step.dayFilesOfDate)) {
        tellHeld(run, step);
        run.walk.skipDay();
        break;
      }
      // Under the day's lock, what is held is what the day is judged by.
      run.writer.lockDay(step.indexDate, step.records);
      if (run.loaded && !storeDay(run, step)) {
        run.walk.skipDay();
        break;
      }
      dayBytes = step.bytes;
      dayOpen = step;
      aside = false;
      try {
        run.writer.beginDay(step.indexDate);
      } catch (...) {
        if (!putAside(run, dayOpen, dayBytes, month))
          throw;
        aside = true;
      }
      break;
    case WalkStep::Kind::records:
      if (aside) {
        run.walk.giveBack(std::move(step.rows));
        break;
      }
      try {
        for (const DayRecord &record : step.rows)
          run.writer.addRecord(record);
      } catch (...) {
        run.walk.giveBack(std::move(step.rows));
        if (!putAside(run, dayOpen, dayBytes, month))
          throw;
        aside = true;
        break;
      }
      run.notes.add(Note::Kind::records, step.day, static_cast<long long>(step.rows.size()));
      run.walk.giveBack(std::move(step.rows));
      if (step.failure) {
        if (leaveOut(run, step, dayBytes))
          break;
        run.treeFailed = true;
        std::rethrow_exception(step.failure);
      }
      if (step.dayEnd) {
        try {
          run.writer.endDay();
        } catch (...) {
          if (!putAside(run, dayOpen, dayBytes, month))
            throw;
          break;
        }
        run.notes.add(Note::Kind::dayDone, step.day, dayBytes);
      }
      if (run.afterPiece)
        run.afterPiece();
      break;
    case WalkStep::Kind::failed:
      if (leaveOut(run, step, 0))
        break;
      run.treeFailed = true;
      std::rethrow_exception(step.failure);
    case WalkStep::Kind::end:
      return;
    }
  }
}
