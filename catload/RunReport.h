// What a run reports, owned by the leader alone: the trace on standard
// output, worded here from what each note says was done, the ledger of what
// is stored, the progress display and the dates left alone. The notes of
// every worker come here, on the leader's thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Notes.h"

class Progress;
class ReportFile;
class RunLedger;
class TraceOutput;

class RunReport {
public:
  // What the trace tells of each day stored: its statements (the default
  // run), or a line once its commit is made.
  enum class Telling { statements, storedLines };
  // reportFile: where each day file's outcome is told as well (--report), if anywhere.
  RunReport(TraceOutput &output, RunLedger &ledger, Progress &progress, Telling telling,
            ReportFile *reportFile = nullptr)
      : output_(output), ledger_(ledger), progress_(progress), telling_(telling), reportFile_(reportFile)
  {
  }
  // A day file handed to a worker (its month/name), and one taken back untold.
  void dayFileHandedOut(long long day, const std::string &file);
  void dayFileTakenBack(long long day);

  // Throws when the trace or the report cannot be written; the notes after
  // the one that failed are taken all the same (once the trace failed, none
  // of it), so that the ledger stays true.
  void apply(Note &&note);
  void apply(std::vector<Note> &&notes);

  TraceOutput &output() { return output_; }
  RunLedger &ledger() { return ledger_; }
  const std::set<std::string> &datesLeftAlone() const { return leftAlone_; }
  // Dates another system shares, which --replace left alone.
  const std::set<std::string> &sharedLeftAlone() const { return sharedLeftAlone_; }
  struct CheckTally {
    long long files[checkVerdicts] = {}; // day files by CheckVerdict
    std::set<std::string> dates;          // index dates the tree has
  };
  const CheckTally &checked() const { return checked_; }

private:
  // What the note changes of the ledger, the progress and the report file.
  void record(const Note &note);
  // Its lines on the trace; true when they tell its day whole, so that the
  // days after it may go out.
  bool tell(const Note &note);
  // What standard error says of it at once.
  void remark(const Note &note);

  TraceOutput &output_;
  RunLedger &ledger_;
  Progress &progress_;
  const Telling telling_;
  ReportFile *const reportFile_;
  long long committedDay_ = 0; // the last day committed on its own
  bool traceLost_ = false;
  std::set<std::string> leftAlone_;
  std::set<std::string> sharedLeftAlone_;
  CheckTally checked_;
};
