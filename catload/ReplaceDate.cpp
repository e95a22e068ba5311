#include "ReplaceDate.h"

#include <algorithm>

#include "BulkDayWriter.h"
#include "CheckDayWriter.h"
#include "Notes.h"
#include "TreeWalk.h"

void storeDate(DateMode mode, const std::vector<const WalkStep *> &files, BulkDayWriter &writer, Notes &notes,
               const std::string &systemId, const WalkDay &walkDay, bool heldWhenBegun)
{
  const std::string indexDate = indexDateOf(files.front()->month, files.front()->name);
  auto tellOne = [&](std::size_t i, Note::Kind kind, std::string why = {}) {
    Note note{kind, files[i]->day, 0, indexDate};
    note.why = std::move(why);
    notes.add(std::move(note));
  };
  if (mode == DateMode::complete && heldWhenBegun) {
    for (std::size_t i = 0; i < files.size(); ++i)
      tellOne(i, Note::Kind::skipped);
    return;
  }
  writer.openDate(indexDate);

  // The judgement's own notes are not the run's: only what it decides is
  // told, and which day file is of what date and records.
  std::vector<Note> unread; // day files left out as they were judged (--keep-going)
  Notes asides([&notes, &unread](Note &&note) {
    if (note.kind == Note::Kind::dayOpened)
      notes.add(std::move(note));
    else if (note.kind == Note::Kind::leftOut)
      unread.push_back(std::move(note));
  });
  CheckDayWriter judge(std::make_unique<LockedRows>(writer.rows()), asides, systemId);
  for (const WalkStep *file : files)
    walkDay(*file, judge, asides);
  const auto &verdicts = judge.lastVerdicts();
  const DateCheck &held = judge.lastDate();
  auto all = [&](CheckVerdict verdict) {
    return std::all_of(verdicts.begin(), verdicts.end(), [&](const auto &judged) { return judged.first == verdict; });
  };
  auto store = [&](const std::vector<const WalkStep *> &toStore) {
    writer.storeDateFiles(static_cast<long long>(toStore.size()));
    for (const WalkStep *file : toStore)
      walkDay(*file, writer, notes);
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
        tellOne(i, plans[i].kind, plans[i].why);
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
      notes.add(std::move(note));
    }
    return;
  }
  if (all(CheckVerdict::held)) {
    writer.leaveDate();
    for (std::size_t i = 0; i < files.size(); ++i)
      tellOne(i, Note::Kind::skipped);
    return;
  }
  if (all(CheckVerdict::missing)) {
    store(files);
    return;
  }
  if (held.otherDayRows > 0) {
    writer.leaveDate();
    for (std::size_t i = 0; i < files.size(); ++i)
      tellOne(i, Note::Kind::shared,
              verdicts[i].second + "; another system has a day row of " + indexDate +
                  ", and records carry no system id, so they cannot be told apart: nothing of the date is replaced");
    return;
  }
  writer.deleteDate(indexDate);
  for (std::size_t i = 0; i < files.size(); ++i)
    tellOne(i, Note::Kind::replaced, verdicts[i].second);
  store(files);
}
