/*
 * The handler stores the first signal's number in one atomic and asks for the cancel; ordinary
 * code learns of it by polling stopRequested() or checkNotStopped(), which throws a std::string.
 * Nothing is caught until catchStopSignals() has run.
 */
#include "StopSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <unistd.h>

#include <qeldb>

#include "Failure.h"

namespace {

std::atomic<int> stopSignal{0};

const char *signalName(int signal)
{
  switch (signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  }
  return "a signal";
}

extern "C" void onStopSignal(int signal)
{
  int none = 0;
  // Only the first signal finds 0 here and takes the place, so stopMessage() goes on naming that
  // one: SIGINT, then SIGTERM, still reads SIGINT.
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    static const char message[] = "catload: stopped at once by a second signal\n";
    // write() and _exit() may be called in a signal handler; streams and exit() may not.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(255);
  }
  CancelAllFromSignal();
}

} // namespace

void catchStopSignals()
{
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored when the run began stays ignored, as nohup(1) and a
    // shell's background jobs expect.
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaction(signal, &action, nullptr);
  }
}

bool stopRequested() { return stopSignal.load(std::memory_order_relaxed) != 0; }

void checkNotStopped()
{
  if (stopRequested())
    throw stopMessage();
}

std::string stopMessage() { return std::string("Stopped by ") + signalName(stopSignal.load()) + "."; }
