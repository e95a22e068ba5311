// A one-line progress display on standard error, shown only when that is a
// terminal: days done of the total, records, records per second, time left.
// The leader alone draws it, from what every worker reports.
#pragma once

#include <chrono>
#include <string>

class Progress {
public:
  using Clock = std::chrono::steady_clock;

  // fd: where the line goes; it is shown only when fd is a terminal. The
  // time left is estimated from the bytes of day index files still to come.
  Progress(long long totalDays, long long totalBytes, int fd = 2);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  bool shown() const { return enabled_; }
  void recordsStored(long long count);
  // A day index file of `bytes` stored.
  void dayDone(long long bytes);
  // A day left out: its bytes leave what is still to come.
  void daySkipped(long long bytes);
  // Takes the line away, for other output to the same terminal or at the end;
  // the next redraw brings it back.
  void clear();

  // The text of the line; public for the tests.
  static std::string lineText(long long daysDone, long long totalDays, long long records, double perSecond,
                              long long recordsLeft);

private:
  void maybeRedraw();
  void write(const std::string &text);

  bool enabled_;
  int fd_;
  long long totalDays_, totalBytes_;
  long long daysDone_ = 0, records_ = 0, storedBytes_ = 0, skippedBytes_ = 0;
  long long sinceCheck_ = 0;
  bool drawn_ = false;
  Clock::time_point start_, lastDraw_;
};
