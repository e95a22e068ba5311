// catload's trace on standard output: every month, day index file and
// statement as the import reaches it. No statement runs without its line on
// the trace: a run that cannot write its trace stops before the statement.
//
// The trace is in tree order however the days are stored. Each line belongs
// to a day of the walk (a month's line to the first day after it); the lines
// of the earliest day not yet settled go out at once, those of later days
// are held until every day before them is settled: stored, left out or
// failed. So days stored by several jobs at once, or whose commit waits for
// the days after them, are never told out of turn.
#pragma once

#include <map>
#include <mutex>
#include <string>

class Progress;

// The one standard output of a run, shared by its jobs.
class TraceOutput {
public:
  // The progress line, when one is shown, is taken away before each write
  // that goes to the same terminal.
  explicit TraceOutput(Progress *progress = nullptr) : progress_(progress) {}

  // Lines of `day`, each ended by a line feed. Throws when the trace cannot
  // be written.
  void write(long long day, const std::string &lines);
  // Every line of the day is written; the days after it may go out.
  void settle(long long day);
  // Whatever is held goes out, in order: at the end of a run, or when it
  // fails (the lines of a day that failed, up to its failure).
  void releaseAll();
  // The earliest day not settled.
  long long earliestOpen();

private:
  void put(const std::string &lines);

  std::mutex mutex_;
  Progress *progress_;
  long long current_ = 1; // the earliest day not settled
  struct Held {
    std::string lines;
    bool settled = false;
  };
  std::map<long long, Held> held_;
};

// One job's pen on the run's trace: its lines go to the day it is at.
class Trace {
public:
  explicit Trace(TraceOutput &output) : output_(output) {}

  void atDay(long long day) { day_ = day; }
  long long day() const { return day_; }
  // One line, written out at once when its day's turn has come: the
  // layout's own prefix, then text that came from the tree.
  void line(const std::string &prefix, const std::string &text);
  // A line that goes out with the next line(), in the same write.
  void pending(const std::string &prefix, const std::string &text);
  // A line of an earlier day, written when that day's outcome is known.
  void lineAt(long long day, const std::string &prefix, const std::string &text);
  void settle(long long day) { output_.settle(day); }

private:
  TraceOutput &output_;
  long long day_ = 1;
  std::string pending_;
};

// Throws the run's failure when standard output lost anything written to it.
void checkTraceWritten();
