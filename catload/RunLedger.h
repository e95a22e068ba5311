// What a run has stored so far, kept as it goes, so that its last lines can
// say it truly however it ends: the days committed, the days whose commit was
// on its way when a connection was lost, the days skipped (already loaded),
// the days left alone (partly loaded, or shared with another system), the days
// replaced, the days whose storing drew a warning of the server, and the
// records stored. A run has one ledger, kept by its leader alone.
#pragma once

#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

class RunLedger {
public:
  // A day of the walk (numbered from 1) stored by a transaction of its own.
  void committed(long long day, const std::string &indexDate);
  // A day of the walk stored, whether by its own transaction or the run's.
  void dayStored(long long day, long long records);
  // A day of the walk stored anew in place of what the archive held (--replace).
  void dayReplaced(long long day);
  // A day already loaded whole, skipped.
  void daySkipped();
  // A day found partly loaded, left alone.
  void dayPartlyLoaded();
  // A day of a date another system shares, left alone (--replace).
  void dayShared();
  // A day whose storing or commit drew a warning of the server.
  void dayWarned(long long day, const std::string &indexDate);
  // The run's one transaction drew a warning at its commit: every day of it did.
  void runWarned() { runWarned_ = true; }
  // Days whose commit was on its way when the connection was lost.
  void inDoubt(const std::vector<std::string> &indexDates);
  // The run failed in this day (the earliest, when several workers failed).
  void failedAt(long long day);
  // A day file that could not be read whole, left out (--keep-going); name:
  // its month folder and file name.
  void dayLeftOut(long long day, const std::string &name);

  long long daysCommitted() const;
  long long daysLeftOut() const { return leftOut_; }
  // "Days left out, not readable whole or refused by the database: 202101/05.idx, 202101/17.idx", in
  // the walk's order; past the first namedLeftOut, how many more.
  std::string leftOutDays() const;
  // "the day 20210104" or "the days 20210104, 20210105"; empty when none.
  std::string daysInDoubt() const;

  // "The days before the failure are stored: 3 (first 20210101, last
  // 20210103, in the order taken)." or "No day of this run was stored.", then
  // the days after the failure that other workers stored, if any. The first and
  // the last are those of the walk, not the smallest and largest dates. After
  // a stop (stopped), "the stop" in place of "the failure".
  std::string committedDays(bool stopped = false) const;
  // "40 days stored, 2 skipped, 100000 records, 12.3 s" ("1 day stored"),
  // with after the days stored those replaced and those stored with the
  // server's warning when there are any ("39 days stored, 1 replaced, 1
  // stored with the server's warning, 2 skipped, ..."), and after the skipped
  // ones the days partly loaded, shared and left out when there are any:
  // "..., 2 skipped, 1 partly loaded, 1 shared, 2 left out, 100000 records, ..."
  std::string summary() const;
  // "Stored with the server's warning: 20210105, 20210106", the dates of the
  // days stored whose storing or commit drew one, in the walk's order; the
  // first namedLeftOut of them, then how many more. Empty when none.
  std::string warnedDays() const;
  long long daysWarned() const;

  // How many of the last committed days are kept by number: more than a run
  // ever has in flight past its failure.
  static constexpr std::size_t recentDays = 4096;
  // How many days left out the last line names; each is told on standard
  // error as it is left out.
  static constexpr std::size_t namedLeftOut = 100;

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::string first_;
  long long firstDay_ = LLONG_MAX;
  std::map<long long, std::string> recent_; // day number to index date
  std::vector<std::string> inDoubt_;
  long long failedAt_ = LLONG_MAX;
  std::map<long long, std::string> leftOutNames_; // the first of the walk, by day number
  std::set<long long> storedDays_, replacedDays_;
  std::map<long long, std::string> warned_; // day number to index date
  bool runWarned_ = false;
  long long committed_ = 0, stored_ = 0, skipped_ = 0, partlyLoaded_ = 0, shared_ = 0, leftOut_ = 0, records_ = 0;
};
