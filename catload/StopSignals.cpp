#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <qeldb>

#include "Failure.h"

namespace {

std::atomic<int> stopSignal{0};
// Standard output is a pipe or socket, where a write can wait for a reader
// for ever; set by the handler once it made it non-blocking.
bool outputMayBlock = false;
std::atomic<bool> outputMadeNonBlocking{false};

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
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    static const char message[] = "catload: stopped at once by a second signal\n";
    if (outputMadeNonBlocking.load()) {
      const int flags = fcntl(STDOUT_FILENO, F_GETFL);
      if (flags >= 0)
        fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK);
    }
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    // The process ends here, its threads with it: the system call itself,
    // which no library on the way (a sanitizer's exit checks) holds up.
    syscall(SYS_exit_group, 255);
  }
  CancelAllFromSignal();
  // A write to a full pipe then returns, to wait for a reader a bounded time.
  if (outputMayBlock) {
    const int savedErrno = errno;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0)
      outputMadeNonBlocking.store(true);
    errno = savedErrno;
  }
}

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

void catchStopSignals()
{
  struct stat output;
  outputMayBlock = fstat(STDOUT_FILENO, &output) == 0 && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode));
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Not restarted: a system call the signal breaks off returns (EINTR), so
  // that a write waiting on a full pipe ends whoever takes the signal first,
  // and a sanitizer that holds the handler back till the call returns runs it.
  action.sa_flags = 0;
  for (const int signal : stopSignals) {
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

SignalsHeldBack::SignalsHeldBack()
{
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : stopSignals)
    sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeldBack::~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void restoreStandardOutput()
{
  // Whoever shares the pipe after the run gets it as it was.
  if (!outputMadeNonBlocking.exchange(false))
    return;
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0)
    fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK);
}
