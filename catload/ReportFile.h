// The run's account for a monitor (--report FILE): one JSON object a line,
// one for each day file once its outcome is known, and a last one that sums
// the run up with its status. Each line is written whole with one write as
// soon as it is known, so that the report of a run stopped, or killed, is
// true to its last line; a report without its summary is of a run that did
// not end.
#pragma once

#include <chrono>
#include <map>
#include <string>

class ReportFile {
public:
  // Throws a std::string when the file cannot be made.
  explicit ReportFile(const std::string &path);
  ~ReportFile();
  ReportFile(const ReportFile &) = delete;
  ReportFile &operator=(const ReportFile &) = delete;

  // Day `day` of the walk is the day file `file` (month/name); it is timed from now.
  void dayFile(long long day, const std::string &file);
  // A day file handed out and taken back before it was begun.
  void forget(long long day) { open_.erase(day); }
  // Its index date and the records its header gives, once it is open.
  void dayOpened(long long day, const std::string &date, long long records);
  // Its outcome ("stored", "skipped", "partly loaded", ...) with the
  // records it stored or was judged by (below 0: as its header gives).
  void outcome(long long day, const char *outcome, long long records = -1);
  // Stored in place of what was held: told as replaced once it is stored.
  void replacing(long long day);
  // Stored in the run's one transaction: told once that is committed.
  void storedWithTheRun(long long day, long long records);
  // Each statement is stored as it runs (a default run on SQLite): a day is
  // stored once its last has run, and told then.
  void storedAsTheyRun() { storedAsTheyRun_ = true; }
  // The run's transaction is committed: its days are stored.
  void runCommitted();
  // The last line, with the status as the shell sees it. Days begun and
  // never told are told first: `unknown` when a commit's outcome was not
  // learnt, else not stored.
  void summary(int status, bool outcomeUnknown);
  // A write failed (and threw, once): the run ends, and nothing more is written.
  bool failed() const { return failed_; }

private:
  struct Day {
    std::string file, date;
    long long records = -1;
    std::chrono::steady_clock::time_point begun;
    bool storedWithRun = false;
    bool replacing = false;
  };
  void line(const std::string &text);
  void tell(const Day &state, const char *outcome, long long records);

  const std::string path_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::map<long long, Day> open_; // days begun, their outcome not told yet
  std::map<std::string, long long> counts_;
  long long records_ = 0;
  bool storedAsTheyRun_ = false;
  bool failed_ = false;
};
