#include "Trace.h"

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

void Trace::makeRoom()
{
  if (progress_ && outputIsTerminal())
    progress_->clear();
}

void Trace::line(const std::string &prefix, const std::string &text)
{
  makeRoom();
  std::cout << prefix << shownText(text) << std::endl;
  if (!std::cout)
    traceLost();
}

void Trace::pending(const std::string &prefix, const std::string &text)
{
  makeRoom();
  std::cout << prefix << shownText(text) << '\n';
}
