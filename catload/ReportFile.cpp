#include "ReportFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "DayFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point since)
{
  const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
  return static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000; // to the millisecond
}

} // namespace

ReportFile::ReportFile(const std::string &path) : path_(path), started_(Clock::now())
{
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0)
    throw "The report could not be written: " + path + " (" + std::strerror(errno) + ")";
}

ReportFile::~ReportFile()
{
  if (fd_ >= 0)
    close(fd_);
}

void ReportFile::line(const std::string &text)
{
  if (failed_)
    return;
  const std::string whole = text + "\n";
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t wrote = write(fd_, whole.data() + done, whole.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0) {
      failed_ = true;
      throw "The report could not be written: " + path_ + " (" + std::strerror(wrote < 0 ? errno : ENOSPC) + ")";
    }
    done += static_cast<std::size_t>(wrote);
  }
}

void ReportFile::dayFile(long long day, const std::string &file)
{
  // Timed from when it was first named: a worker's day file from when it was handed out.
  if (open_.count(day))
    return;
  Day &state = open_[day];
  state.file = file;
  // Known from the name, for a day file told before it is opened (one left
  // out, a date held whole when the run began).
  const std::size_t slash = file.find('/');
  if (slash != std::string::npos)
    state.date = indexDateOf(file.substr(0, slash), file.substr(slash + 1));
  state.begun = Clock::now();
}

void ReportFile::dayOpened(long long day, const std::string &date, long long records)
{
  const auto found = open_.find(day);
  if (found == open_.end())
    return;
  found->second.date = date;
  found->second.records = records;
}

void ReportFile::tell(const Day &state, const char *outcome, long long records)
{
  if (state.replacing && std::strcmp(outcome, "stored") == 0)
    outcome = "replaced";
  nlohmann::json object;
  object["date"] = state.date;
  object["file"] = state.file;
  object["outcome"] = outcome;
  object["records"] = records >= 0 ? records : std::max(state.records, 0LL);
  object["seconds"] = secondsSince(state.begun);
  ++counts_[outcome];
  if (std::strcmp(outcome, "stored") == 0 || std::strcmp(outcome, "replaced") == 0)
    records_ += object["records"].get<long long>();
  // Names from the tree are bytes: any that are not UTF-8 are shown replaced.
  line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ReportFile::outcome(long long day, const char *outcome, long long records)
{
  const auto found = open_.find(day);
  if (found == open_.end())
    return; // told already (a day's note can come twice, as with a date of several day files)
  const Day state = std::move(found->second);
  open_.erase(found);
  tell(state, outcome, records);
}

void ReportFile::replacing(long long day)
{
  const auto found = open_.find(day);
  if (found != open_.end())
    found->second.replacing = true;
}

void ReportFile::storedWithTheRun(long long day, long long records)
{
  if (storedAsTheyRun_) {
    outcome(day, "stored", records);
    return;
  }
  const auto found = open_.find(day);
  if (found == open_.end())
    return;
  found->second.storedWithRun = true;
  found->second.records = records;
}

void ReportFile::runCommitted()
{
  for (auto at = open_.begin(); at != open_.end();) {
    if (!at->second.storedWithRun) {
      ++at;
      continue;
    }
    const Day state = std::move(at->second);
    at = open_.erase(at);
    tell(state, "stored", state.records);
  }
}

void ReportFile::summary(int status, bool outcomeUnknown)
{
  std::map<long long, Day> left = std::move(open_);
  open_.clear();
  for (const auto &day : left)
    tell(day.second, outcomeUnknown && day.second.storedWithRun ? "unknown outcome" : "not stored",
         day.second.records);
  nlohmann::json object;
  object["summary"] = true;
  object["status"] = status & 0xff;
  for (const auto &count : counts_)
    object[count.first] = count.second;
  object["records"] = records_;
  object["seconds"] = secondsSince(started_);
  line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
