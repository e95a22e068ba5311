// The one loop that stores days, in every mode: it takes the walk's steps
// (a whole tree, or the one day file a worker was given), judges the days
// already held (--skip-loaded) and hands each day's rows to a DayWriter;
// with keepGoing it leaves out a day file that cannot be read whole. What it
// came to and did goes into notes, for the leader to tell.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "DatePlan.h"
#include "TreeWalk.h"

class DayWriter;
class LoadedDays;
class Notes;
struct WalkPosition;

struct DayLoop {
  StepSource &walk;
  DayWriter &writer;
  WalkPosition &at;
  Notes &notes;
  LoadedDays *loaded; // null unless days already held are left out
  // After each piece of rows: a worker sends its notes on.
  std::function<void()> afterPiece;
  // A day file that cannot be read whole, or whose values the database
  // refuses, is left out, told, and the loop goes on with the next
  // (--keep-going).
  bool keepGoing = false;
  // Set when reading the tree failed, as against storing it.
  bool treeFailed = false;
  // The day files of the month still to come of dates judged by their rows,
  // by name, and what each is to do.
  std::map<std::string, DayPlan> plans = {};
};

// Takes the steps up to the end of the walk, storing its days; a failure
// passes through, the open day left to the writer.
void importSteps(DayLoop &run);
