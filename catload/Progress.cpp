/*
 * Keeps a one-line progress display on a descriptor, and only when that descriptor is a terminal.
 * Reports of stored records and of finished or skipped days add to running totals, and
 * maybeRedraw() then decides by the clock whether to draw. A draw derives speed and records left
 * from those totals, has lineText() word them and puts the result over the previous line.
 */
#include "Progress.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// A few redraws a second keep the line alive without costing the import anything.
constexpr auto redrawEvery = std::chrono::milliseconds(250);
// Looking at the clock is cheap, but not free for every record.
constexpr long long recordsPerClockCheck = 256;

// Two units at most: 3725 gives 1h02m, 125 gives 2m05s.
std::string duration(long long seconds)
{
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lldh%02lldm", seconds / 3600, seconds / 60 % 60);
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%lldm%02llds", seconds / 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%llds", seconds);
  return text;
}

} // namespace

Progress::Progress(long long totalDays, long long totalBytes, int fd)
    : enabled_(isatty(fd) == 1), fd_(fd), totalDays_(totalDays), totalBytes_(totalBytes), start_(Clock::now()),
      lastDraw_(start_ - redrawEvery)
{
  // lastDraw_ starts one interval before start_, so this first call draws at once.
  if (enabled_)
    maybeRedraw();
}

Progress::~Progress() { clear(); }

std::string Progress::lineText(long long daysDone, long long totalDays, long long records, double perSecond,
                               long long recordsLeft)
{
  std::string text = std::to_string(daysDone) + "/" + std::to_string(totalDays) + " days, " +
                     std::to_string(records) + " records";
  // A rate of 0 means not known yet; skipping both parts also avoids dividing by it.
  if (perSecond > 0) {
    text += ", " + std::to_string(static_cast<long long>(perSecond)) + " records/s";
    text += ", " + duration(static_cast<long long>(recordsLeft / perSecond + 0.5)) + " left";
  }
  return text;
}

void Progress::recordsStored(long long count)
{
  records_ += count;
  sinceCheck_ += count;
  if (sinceCheck_ >= recordsPerClockCheck) {
    sinceCheck_ = 0;
    maybeRedraw();
  }
}

void Progress::dayDone(long long bytes)
{
  storedBytes_ += bytes;
  ++daysDone_;
  maybeRedraw();
}

void Progress::daySkipped(long long bytes)
{
  // Kept apart from storedBytes_, since skipped days add no records and would lower the records
  // per byte.
  skippedBytes_ += bytes;
  ++daysDone_;
  maybeRedraw();
}

void Progress::clear()
{
  if (drawn_)
    write("\r\033[K");
  drawn_ = false;
}

void Progress::maybeRedraw()
{
  if (!enabled_)
    return;
  const Clock::time_point now = Clock::now();
  if (now - lastDraw_ < redrawEvery)
    return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double perSecond = seconds > 0.5 && records_ > 0 ? records_ / seconds : 0;
  // The records still to come, at the records per byte of the days stored so far.
  const long long bytesLeft = totalBytes_ - storedBytes_ - skippedBytes_;
  // With 1000 bytes in all, 200 stored as 50 records and 300 skipped, 500 * 50 / 200 gives 125
  // left.
  const long long left =
      storedBytes_ > 0 && bytesLeft > 0 ? static_cast<long long>(double(bytesLeft) * records_ / storedBytes_) : 0;
  // The closing escape erases what a longer earlier line left behind.
  write("\r" + lineText(daysDone_, totalDays_, records_, perSecond, left) + "\033[K");
  drawn_ = true;
}

void Progress::write(const std::string &text)
{
  std::size_t done = 0;
  while (done < text.size()) {
    // May take only part of the text, hence the loop.
    const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return; // a display only: nothing to do about a terminal that is gone
    done += static_cast<std::size_t>(put);
  }
}
