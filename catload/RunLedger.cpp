#include "RunLedger.h"

#include <cstdio>
#include <iterator>

void RunLedger::committed(long long day, const std::string &indexDate)
{
  ++committed_;
  // The first day is kept apart because recent_ drops its lowest number once it holds more than
  // recentDays.
  if (day < firstDay_) {
    firstDay_ = day;
    first_ = indexDate;
  }
  recent_.emplace(day, indexDate);
  if (recent_.size() > recentDays)
    recent_.erase(recent_.begin());
}

void RunLedger::dayStored(long long day, long long records)
{
  ++stored_;
  records_ += records;
  storedDays_.insert(day);
}

void RunLedger::dayReplaced(long long day)
{
  replacedDays_.insert(day);
}

void RunLedger::dayShared()
{
  ++shared_;
}

void RunLedger::dayWarned(long long day, const std::string &indexDate)
{
  warned_.emplace(day, indexDate);
}

void RunLedger::daySkipped()
{
  ++skipped_;
}

void RunLedger::dayPartlyLoaded()
{
  ++partlyLoaded_;
}

void RunLedger::inDoubt(const std::vector<std::string> &indexDates)
{
  inDoubt_.insert(inDoubt_.end(), indexDates.begin(), indexDates.end());
}

void RunLedger::failedAt(long long day)
{
  if (day < failedAt_)
    failedAt_ = day;
}

void RunLedger::dayLeftOut(long long day, const std::string &name)
{
  ++leftOut_;
  // Days come back from several workers out of turn: the first of the walk are kept.
  leftOutNames_.emplace(day, name);
  if (leftOutNames_.size() > namedLeftOut)
    leftOutNames_.erase(std::prev(leftOutNames_.end()));
}

std::string RunLedger::leftOutDays() const
{
  std::string text = "Days left out, not readable whole or refused by the database: ";
  for (auto day = leftOutNames_.begin(); day != leftOutNames_.end(); ++day)
    text += (day == leftOutNames_.begin() ? "" : ", ") + day->second;
  const long long more = leftOut_ - static_cast<long long>(leftOutNames_.size());
  if (more > 0)
    text += ", and " + std::to_string(more) + " more, each told on standard error";
  return text;
}

long long RunLedger::daysCommitted() const
{
  return committed_;
}

std::string RunLedger::daysInDoubt() const
{
  if (inDoubt_.empty())
    return std::string();
  std::string text = inDoubt_.size() == 1 ? "the day " : "the days ";
  for (std::size_t i = 0; i < inDoubt_.size(); ++i)
    text += (i ? ", " : "") + inDoubt_[i];
  return text;
}

std::string RunLedger::committedDays(bool stopped) const
{
  const std::string failure = stopped ? "the stop" : "the failure";
  if (committed_ == 0)
    return "No day of this run was stored.";
  // Jobs still busy when one failed may have stored days after it.
  const auto after = recent_.upper_bound(failedAt_);
  const long long afterCount = static_cast<long long>(std::distance(after, recent_.end()));
  const long long before = committed_ - afterCount;
  std::string text;
  if (before == 0) {
    text = "No day before " + failure + " was stored.";
  } else {
    const std::string last = after == recent_.begin() ? first_ : std::prev(after)->second;
    // Named as first and last taken: the walk follows the folders' listing,
    // so they bound no range of dates.
    text = "The days before " + failure + " are stored: " + std::to_string(before) + " (" +
           (before > 1 ? "first " + first_ + ", last " + last + ", in the order taken" : first_) + ").";
  }
  if (afterCount > 0) {
    text += " Stored after it too: ";
    for (auto day = after; day != recent_.end(); ++day)
      text += (day == after ? "" : ", ") + day->second;
    text += ".";
  }
  return text;
}

namespace {

std::string days(long long count)
{
  return std::to_string(count) + (count == 1 ? " day" : " days");
}

} // namespace

long long RunLedger::daysWarned() const
{
  if (runWarned_)
    return stored_;
  long long count = 0;
  for (const auto &day : warned_)
    count += static_cast<long long>(storedDays_.count(day.first));
  return count;
}

std::string RunLedger::warnedDays() const
{
  if (runWarned_)
    return stored_ > 0 ? "Stored with the server's warning: every day of this run (its commit drew it)." : "";
  std::string text;
  long long named = 0, more = 0;
  for (const auto &day : warned_) {
    if (!storedDays_.count(day.first))
      continue;
    if (named == static_cast<long long>(namedLeftOut)) {
      ++more;
      continue;
    }
    text += (named++ ? ", " : "") + day.second;
  }
  if (text.empty())
    return text;
  if (more > 0)
    text += ", and " + std::to_string(more) + " more, each told on standard error";
  return "Stored with the server's warning: " + text;
}

std::string RunLedger::summary() const
{
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  const long long warned = daysWarned();
  long long replaced = 0;
  for (long long day : replacedDays_)
    if (storedDays_.count(day) && !(runWarned_ || warned_.count(day)))
      ++replaced;
  // Each day stored is told once: with the server's warning, else replaced, else plainly stored.
  std::string text = days(stored_ - warned - replaced) + " stored, ";
  if (replaced > 0)
    text += std::to_string(replaced) + " replaced, ";
  if (warned > 0)
    text += std::to_string(warned) + " stored with the server's warning, ";
  text += std::to_string(skipped_) + " skipped, ";
  if (partlyLoaded_ > 0)
    text += std::to_string(partlyLoaded_) + " partly loaded, ";
  if (shared_ > 0)
    text += std::to_string(shared_) + " shared, ";
  if (leftOut_ > 0)
    text += std::to_string(leftOut_) + " left out, ";
  return text + std::to_string(records_) + " records, " + time;
}
