#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <ctime>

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

// However a stopped run is held up past the bounds of its own (a terminal
// whose output is suspended, as Ctrl-S or a stalled link leave it, where a
// write waits with no end; standard error on one), it ends this long after
// the first signal. Longer than the watch's bound on a server's answer and
// the wait for a slow pipe together.
constexpr int stopDeadlineSeconds = 12;
const char stopDeadlineMessage[] = "catload: stopped at once: the run had not ended 12 s after the stop signal\n";
timer_t stopDeadline;
bool stopDeadlineReady = false;

// Ends the process at once: standard output blocks again as it did, and
// the reason goes to standard error as far as it takes it without waiting.
[[noreturn]] void endAtOnce(const char *message, std::size_t length)
{
  if (outputMadeNonBlocking.load()) {
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0)
      fcntl(STDOUT_FILENO, F_SETFL, flags & ~O_NONBLOCK);
  }
  const int flags = fcntl(STDERR_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0)
    fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, length);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0)
    fcntl(STDERR_FILENO, F_SETFL, flags);
  // The process ends here, its threads with it: the system call itself,
  // which no library on the way (a sanitizer's exit checks) holds up.
  syscall(SYS_exit_group, 255);
  for (;;) {
  }
}

extern "C" void onStopDeadline(int) { endAtOnce(stopDeadlineMessage, sizeof stopDeadlineMessage - 1); }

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
    endAtOnce(message, sizeof message - 1);
  }
  if (stopDeadlineReady) {
    const itimerspec once{{0, 0}, {stopDeadlineSeconds, 0}};
    timer_settime(stopDeadline, 0, &once, nullptr);
  }
  CancelAllFromSignal();
  // A write to a full pipe then returns, to wait for a reader a bounded time.
  if (outputMayBlock) {
    const int savedErrno = errno;
    // Only a flag set here is taken back: one the run was handed stays.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0)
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
  // A reader gone is a trace that cannot be written: the write fails
  // (EPIPE), and the run ends saying what it stored, as on a full disk.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction deadline = action;
  deadline.sa_handler = onStopDeadline;
  sigevent alarm;
  std::memset(&alarm, 0, sizeof alarm);
  alarm.sigev_notify = SIGEV_SIGNAL;
  alarm.sigev_signo = SIGALRM;
  stopDeadlineReady =
      sigaction(SIGALRM, &deadline, nullptr) == 0 && timer_create(CLOCK_MONOTONIC, &alarm, &stopDeadline) == 0;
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
