/*
 * Lines of days up to current_ are written and flushed at once; later days' lines collect in
 * held_, from which settle() and releaseAll() write them in day order. Each write is checked, and
 * a failed one throws.
 */
#include "TraceOutput.h"

#include <iostream>

#include "Progress.h"
#include "StdStreams.h"

namespace {

[[noreturn]] void traceLost() { throw std::string("The trace could not be written; the run stops."); }

} // namespace

void checkTraceWritten()
{
  if (!std::cout || !outputWritten())
    traceLost();
}

void TraceOutput::put(const std::string &lines)
{
  if (lines.empty())
    return;
  if (progress_ && outputIsTerminal())
    progress_->clear();
  std::cout << lines << std::flush;
  if (!std::cout)
    traceLost();
}

void TraceOutput::write(long long day, const std::string &lines)
{
  if (day <= current_)
    put(lines);
  else
    held_[day].lines += lines;
}

void TraceOutput::settle(long long day)
{
  if (day > current_) {
    held_[day].settled = true;
    return;
  }
  if (day < current_)
    return;
  // The next days' turn: what they hold goes out, up to one still open.
  for (;;) {
    // With current_ at 1, day 2 held as settled and day 3 as open, settle(1) writes both and stops
    // at 3, whose further lines then go out directly.
    ++current_;
    const auto next = held_.find(current_);
    if (next == held_.end())
      return;
    const Held turn = std::move(next->second);
    held_.erase(next);
    put(turn.lines);
    if (!turn.settled)
      return;
  }
}

void TraceOutput::releaseAll()
{
  // Emptied before writing, so that a second call after a throw repeats nothing.
  std::map<long long, Held> held = std::move(held_);
  held_.clear();
  for (const auto &day : held)
    put(day.second.lines);
}
