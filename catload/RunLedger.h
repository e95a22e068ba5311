// What a run has stored so far, kept as it goes, so that its last lines can
// say it truly however it ends: the days committed (first, last, how many),
// the one day whose commit was on its way when the connection was lost, the
// days skipped and the records stored.
#pragma once

#include <chrono>
#include <string>

class RunLedger {
public:
  // A day's own transaction is committed: committing() before, committed() after.
  void committing(const std::string &indexDate) { committing_ = indexDate; }
  void committed();
  // A day stored, whether by its own transaction or the run's.
  void dayStored(long long records);
  void daySkipped() { ++skipped_; }

  long long daysCommitted() const { return committed_; }
  // The day whose commit was on its way; empty between commits.
  const std::string &inCommit() const { return committing_; }

  // "The days before the failure are stored: 3 (20210101 to 20210103)." or
  // "No day of this run was stored."
  std::string committedDays() const;
  // "40 days stored, 2 skipped, 100000 records, 12.3 s"
  std::string summary() const;

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::string committing_, first_, last_;
  long long committed_ = 0, stored_ = 0, skipped_ = 0, records_ = 0;
};
