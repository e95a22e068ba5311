// What --skip-loaded does with each day file of a date judged by its rows,
// under the date's lock: a date of several day files, whose counts cannot
// tell which of them is held, and a date another system shares, whose
// record rows hold that system's too. Only what is missing is stored; a
// date held otherwise is left alone and reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Notes.h"

class DayWriter;
class RowsSource;
struct DateCheck;
struct WalkStep;

// Runs the one loop over one day file with the writer and notes given.
using WalkDay = std::function<void(const WalkStep &dayFile, DayWriter &writer, Notes &notes)>;

struct DayPlan {
  bool store = false;
  // Told of a day file not stored: the note's kind and what it says (Notes.h).
  Note::Kind kind = Note::Kind::skipped;
  std::string why = {};
};

// One plan for each day file of the date, in walk order, from its
// comparison (CheckDayWriter.h).
std::vector<DayPlan> planDate(const DateCheck &held, const std::vector<std::pair<CheckVerdict, std::string>> &verdicts,
                              const std::vector<std::string> &names, const std::string &indexDate);

// Compares the date's day files (walk order) with what `rows` reads, under
// the lock the caller holds, and plans each of them. The comparison's notes
// are not the run's: only what it decides is told.
std::vector<DayPlan> judgeByRows(std::unique_ptr<RowsSource> rows, const std::string &systemId,
                                 const std::vector<const WalkStep *> &files, const WalkDay &walkDay);
