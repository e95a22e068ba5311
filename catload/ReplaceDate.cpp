#include "ReplaceDate.h"

#include <algorithm>

#include "BulkDayWriter.h"
#include "CheckDayWriter.h"
#include "Notes.h"
#include "Trace.h"
#include "TreeWalk.h"

void replaceDate(const std::vector<const WalkStep *> &files, BulkDayWriter &writer, Trace &trace, Notes &notes,
                 const std::string &systemId, const WalkDay &walkDay)
{
  const std::string indexDate = indexDateOf(files.front()->month, files.front()->name);
  writer.openDate(indexDate, static_cast<long long>(files.size()));

  // The judgement's own trace and notes are not the run's: only what it
  // decides is told.
  Notes asides;
  Trace aside(asides);
  CheckDayWriter judge(std::make_unique<LockedRows>(writer.rows()), aside, asides, systemId);
  for (const WalkStep *file : files)
    walkDay(*file, judge, aside, asides);
  const auto &verdicts = judge.lastVerdicts();
  auto all = [&](CheckVerdict verdict) {
    return std::all_of(verdicts.begin(), verdicts.end(), [&](const auto &judged) { return judged.first == verdict; });
  };
  auto tell = [&](const std::string &prefix, auto line, Note::Kind kind) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      trace.lineAt(files[i]->day, prefix, line(verdicts[i].second));
      notes.add(kind, files[i]->day, 0, indexDate);
      trace.settle(files[i]->day);
    }
  };

  if (all(CheckVerdict::held)) {
    writer.leaveDate();
    tell(
        "\t\talready loaded, skipped", [](const std::string &) { return std::string(); }, Note::Kind::skipped);
    return;
  }
  const bool missing = all(CheckVerdict::missing);
  if (!missing && judge.lastDate().otherDayRows > 0) {
    writer.leaveDate();
    tell(
        "\t\tleft alone: ",
        [&](const std::string &found) {
          return found + "; another system has a day row of " + indexDate +
                 ", and records carry no system id, so they cannot be told apart: nothing of the date is replaced";
        },
        Note::Kind::partly);
    return;
  }
  if (!missing) {
    writer.deleteDate(indexDate);
    for (std::size_t i = 0; i < files.size(); ++i)
      trace.lineAt(files[i]->day, "\t\tstored anew, as it was ", verdicts[i].second);
  }
  for (const WalkStep *file : files)
    walkDay(*file, writer, trace, notes);
}
