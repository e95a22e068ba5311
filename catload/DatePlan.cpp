#include "DatePlan.h"

#include <algorithm>

#include "CheckDayWriter.h"
#include "TreeWalk.h"

std::vector<DayPlan> planDate(const DateCheck &held, const std::vector<std::pair<CheckVerdict, std::string>> &verdicts,
                              const std::vector<std::string> &names, const std::string &indexDate)
{
  auto all = [&](CheckVerdict verdict) {
    return std::all_of(verdicts.begin(), verdicts.end(), [&](const auto &judged) { return judged.first == verdict; });
  };
  std::vector<DayPlan> plans(names.size());
  if (all(CheckVerdict::held)) {
    for (DayPlan &plan : plans)
      plan = DayPlan{false, Note::Kind::skipped};
    return plans;
  }
  if (all(CheckVerdict::missing)) {
    for (DayPlan &plan : plans)
      plan.store = true;
    return plans;
  }
  if (!all(CheckVerdict::partly)) {
    // Records carry no system id: a date another system shares is not
    // stored anew by --replace either.
    const std::string mend = held.otherDayRows > 0
                                 ? "; left alone, another system has a day row of " + indexDate +
                                       ": mend-shared-date.sh and a run of each system store it anew"
                                 : "; left alone, catload --replace stores the date anew";
    for (std::size_t i = 0; i < plans.size(); ++i)
      plans[i] = DayPlan{false, Note::Kind::partly, verdicts[i].second + mend};
    return plans;
  }
  // The day files whose rows are held are taken as stored, in walk order:
  // of two that hold the same rows, the first.
  const std::vector<bool> stored = filesHeld(held);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!stored[i]) {
      plans[i].store = true;
      continue;
    }
    std::string same;
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (held.files[j].sameRowsAs == static_cast<long long>(i))
        same += (same.empty() ? "" : ", ") + names[j];
    plans[i] = DayPlan{false, Note::Kind::skipped,
                       same.empty() ? "" : " (" + same + " holds the same rows; " + names[i] + " is taken as stored)"};
  }
  return plans;
}

std::vector<DayPlan> judgeByRows(std::unique_ptr<RowsSource> rows, const std::string &systemId,
                                 const std::vector<const WalkStep *> &files, const WalkDay &walkDay)
{
  Notes asides;
  CheckDayWriter judge(std::move(rows), asides, systemId);
  std::vector<std::string> names;
  for (const WalkStep *file : files) {
    walkDay(*file, judge, asides);
    names.push_back(file->name);
  }
  return planDate(judge.lastDate(), judge.lastVerdicts(), names, judge.lastDate().indexDate);
}
