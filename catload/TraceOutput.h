// The run's standard output, written by the leader alone. The trace is in
// tree order however the days are stored: the lines of the earliest day not
// yet settled go out at once, those of later days are held until every day
// before them is settled (stored, left out or failed). So days stored by
// several workers at once, or whose commit waits for the days after them,
// are never told out of turn. No statement runs without its line on the
// trace: a trace that cannot be written stops the run.
#pragma once

#include <map>
#include <string>

class Progress;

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
  long long earliestOpen() const { return current_; }

private:
  void put(const std::string &lines);

  Progress *progress_;
  long long current_ = 1;
  struct Held {
    std::string lines;
    bool settled = false;
  };
  std::map<long long, Held> held_;
};

// Throws the run's failure when standard output lost anything written to it.
void checkTraceWritten();
