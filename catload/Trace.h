// catload's trace: every month, day index file and statement as the import
// reaches it. A Trace is one writer's pen: each line belongs to a day of the
// walk (a month's line to the first day after it) and goes into the notes,
// for the leader to write out in tree order (TraceOutput.h).
#pragma once

#include <string>
#include <utility>

#include "Notes.h"

class Trace {
public:
  explicit Trace(Notes &notes) : notes_(notes) {}

  void atDay(long long day) { day_ = day; }
  long long day() const { return day_; }
  // The day file open at this day: its month/file and its index date, for
  // what the database says while it is stored.
  void atDayFile(std::string name, std::string indexDate)
  {
    dayFile_ = std::move(name);
    indexDate_ = std::move(indexDate);
  }
  const std::string &dayFile() const { return dayFile_; }
  const std::string &indexDate() const { return indexDate_; }
  // One line: the layout's own prefix, then text that came from the tree.
  void line(const std::string &prefix, const std::string &text);
  // A line that goes out with the next line(), in the same write.
  void pending(const std::string &prefix, const std::string &text);
  // A line of an earlier day, told when that day's outcome is known.
  void lineAt(long long day, const std::string &prefix, const std::string &text);
  void settle(long long day) { notes_.add(Note::Kind::settled, day); }

private:
  Notes &notes_;
  long long day_ = 1;
  std::string pending_;
  std::string dayFile_, indexDate_;
};
