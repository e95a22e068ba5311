#include "ReplaceDate.h"

#include <algorithm>

#include "BulkDayWriter.h"
#include "CheckDayWriter.h"
#include "Notes.h"
#include "Trace.h"
#include "TreeWalk.h"

void storeDate(DateMode mode, const std::vector<const WalkStep *> &files, BulkDayWriter &writer, Trace &trace,
               Notes &notes, const std::string &systemId, const WalkDay &walkDay, bool heldWhenBegun)
{
  const std::string indexDate = indexDateOf(files.front()->month, files.front()->name);
  auto tellOne = [&](std::size_t i, const std::string &prefix, const std::string &line, Note::Kind kind) {
    trace.lineAt(files[i]->day, prefix, line);
    notes.add(kind, files[i]->day, 0, indexDate);
    trace.settle(files[i]->day);
  };
  if (mode == DateMode::complete && heldWhenBegun) {
    for (std::size_t i = 0; i < files.size(); ++i)
      tellOne(i, "\t\talready loaded, skipped", "", Note::Kind::skipped);
    return;
  }
  writer.openDate(indexDate);

  // The judgement's own trace and notes are not the run's: only what it
  // decides is told, and which day file is of what date and records.
  std::vector<Note> unread; // day files left out as they were judged (--keep-going)
  Notes asides([&notes, &unread](Note &&note) {
    if (note.kind == Note::Kind::dayOpened)
      notes.add(std::move(note));
    else if (note.kind == Note::Kind::leftOut)
      unread.push_back(std::move(note));
  });
  Trace aside(asides);
  CheckDayWriter judge(std::make_unique<LockedRows>(writer.rows()), aside, asides, systemId);
  for (const WalkStep *file : files)
    walkDay(*file, judge, aside, asides);
  const auto &verdicts = judge.lastVerdicts();
  const DateCheck &held = judge.lastDate();
  auto all = [&](CheckVerdict verdict) {
    return std::all_of(verdicts.begin(), verdicts.end(), [&](const auto &judged) { return judged.first == verdict; });
  };
  auto store = [&](const std::vector<const WalkStep *> &toStore) {
    writer.storeDateFiles(static_cast<long long>(toStore.size()));
    for (const WalkStep *file : toStore)
      walkDay(*file, writer, trace, notes);
  };

  if (mode == DateMode::complete) {
    std::vector<std::string> names;
    for (const WalkStep *file : files)
      names.push_back(file->name);
    const std::vector<DayPlan> plans = planDate(held, verdicts, names, indexDate);
    std::vector<const WalkStep *> toStore;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (plans[i].store)
        toStore.push_back(files[i]);
    if (toStore.empty())
      writer.leaveDate();
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!plans[i].store)
        tellOne(i, plans[i].prefix, plans[i].line, plans[i].kind);
    if (!toStore.empty())
      store(toStore);
    return;
  }
  // A date stored anew is stored whole: one of its day files unread leaves
  // every one of them out, each named, the unread with its reason.
  if (!unread.empty()) {
    writer.leaveDate();
    std::string names;
    for (const Note &note : unread)
      names += (names.empty() ? "" : ", ") + note.text;
    for (const WalkStep *file : files) {
      const auto own = std::find_if(unread.begin(), unread.end(), [&](const Note &note) { return note.day == file->day; });
      Note note = own != unread.end() ? *own : Note{Note::Kind::leftOut, file->day, file->bytes, file->month + "/" + file->name};
      if (own == unread.end())
        note.why = "nothing of " + indexDate + " is stored anew: " + names + " could not be read whole";
      trace.lineAt(file->day, "\t\tleft out: ", note.why);
      notes.add(std::move(note));
      trace.settle(file->day);
    }
    return;
  }
  if (all(CheckVerdict::held)) {
    writer.leaveDate();
    for (std::size_t i = 0; i < files.size(); ++i)
      tellOne(i, "\t\talready loaded, skipped", "", Note::Kind::skipped);
    return;
  }
  if (all(CheckVerdict::missing)) {
    store(files);
    return;
  }
  if (held.otherDayRows > 0) {
    writer.leaveDate();
    for (std::size_t i = 0; i < files.size(); ++i)
      tellOne(i, "\t\tleft alone: ",
              verdicts[i].second + "; another system has a day row of " + indexDate +
                  ", and records carry no system id, so they cannot be told apart: nothing of the date is replaced",
              Note::Kind::shared);
    return;
  }
  writer.deleteDate(indexDate);
  for (std::size_t i = 0; i < files.size(); ++i) {
    trace.lineAt(files[i]->day, "\t\tstored anew, as it was ", verdicts[i].second);
    notes.add(Note::Kind::replaced, files[i]->day, 0, indexDate);
  }
  store(files);
}
