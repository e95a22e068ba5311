#include "TerminalEcho.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace {

// The operator's settings, given back at the end. Written by the main flow
// only while the signals below are blocked, and by the continue handler.
termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

constexpr int handledCount = 6;
const int handledSignals[handledCount] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT};
struct sigaction previousActions[handledCount];

void restoreTerminal() { tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal); }

// Echo off again after a stop. Whatever the shell or the operator set while
// the program was stopped (a shell turns echo back on) becomes what is given
// back at the end.
void silenceTerminal()
{
  termios now;
  if (tcgetattr(STDIN_FILENO, &now) != 0)
    return;
  if (now.c_lflag & ECHO)
    savedTerminal = now;
  now.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &now);
}

void setHandler(int signalNumber, void (*handler)(int))
{
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART; // the read of the answer goes on after a stop
  sigaction(signalNumber, &action, nullptr);
}

// An interrupt while a password is typed must not leave the terminal mute.
void restoreAndEnd(int signalNumber)
{
  if (echoIsOff)
    restoreTerminal();
  setHandler(signalNumber, SIG_DFL);
  raise(signalNumber); // ends the program as soon as this handler returns
}

// Ctrl-Z: the terminal is the shell's while the program is stopped.
void restoreAndStop(int)
{
  const int savedErrno = errno;
  if (echoIsOff)
    restoreTerminal();
  setHandler(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP); // stops here; returns once continued (at once in an orphaned process group)
  setHandler(SIGTSTP, restoreAndStop);
  if (echoIsOff)
    silenceTerminal();
  errno = savedErrno;
}

void silenceOnContinue(int)
{
  const int savedErrno = errno;
  if (echoIsOff)
    silenceTerminal();
  errno = savedErrno;
}

void (*handlerFor(int signalNumber))(int)
{
  if (signalNumber == SIGTSTP)
    return restoreAndStop;
  if (signalNumber == SIGCONT)
    return silenceOnContinue;
  return restoreAndEnd;
}

// Holds the handled signals back while the state they look at changes.
class SignalsHeld {
public:
  SignalsHeld()
  {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : handledSignals)
      sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
  sigset_t before_;
};

} // namespace

EchoOff::EchoOff()
{
  SignalsHeld held;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
    return;
  for (int i = 0; i < handledCount; ++i) {
    sigaction(handledSignals[i], nullptr, &previousActions[i]);
    // A signal the program was started with ignored stays ignored.
    if (previousActions[i].sa_handler != SIG_IGN)
      setHandler(handledSignals[i], handlerFor(handledSignals[i]));
  }
  handlersSet_ = true;
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0)
    echoIsOff = 1;
}

EchoOff::~EchoOff()
{
  bool wasOff = false;
  {
    SignalsHeld held;
    if (echoIsOff) {
      restoreTerminal();
      echoIsOff = 0;
      wasOff = true;
    }
    for (int i = 0; handlersSet_ && i < handledCount; ++i)
      if (previousActions[i].sa_handler != SIG_IGN)
        sigaction(handledSignals[i], &previousActions[i], nullptr);
  }
  // The typed line end was not echoed either.
  if (wasOff)
    std::cout << std::endl;
}
