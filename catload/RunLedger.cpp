#include "RunLedger.h"

#include <cstdio>

void RunLedger::committed()
{
  if (committed_++ == 0)
    first_ = committing_;
  last_ = committing_;
  committing_.clear();
}

void RunLedger::dayStored(long long records)
{
  ++stored_;
  records_ += records;
}

std::string RunLedger::committedDays() const
{
  if (committed_ == 0)
    return "No day of this run was stored.";
  return "The days before the failure are stored: " + std::to_string(committed_) + " (" + first_ +
         (committed_ > 1 ? " to " + last_ : "") + ").";
}

std::string RunLedger::summary() const
{
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  return std::to_string(stored_) + " days stored, " + std::to_string(skipped_) + " skipped, " +
         std::to_string(records_) + " records, " + time;
}
