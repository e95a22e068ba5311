// catload's trace on standard output: every month, day index file and
// statement as the import reaches it. No statement runs without its line on
// the trace: a run that cannot write its trace stops before the statement.
#pragma once

#include <string>

class Progress;

class Trace {
public:
  // The progress line, when one is shown, is taken away before each trace
  // line that goes to the same terminal.
  explicit Trace(Progress *progress = nullptr) : progress_(progress) {}

  // One line, written out at once: the layout's own prefix, then text that
  // came from the tree. Throws when the trace cannot be written.
  void line(const std::string &prefix, const std::string &text);
  // A line that goes out with the next line(), in the same write.
  void pending(const std::string &prefix, const std::string &text);

private:
  void makeRoom();
  Progress *progress_;
};

// Throws the run's failure when standard output lost anything written to it.
void checkTraceWritten();
