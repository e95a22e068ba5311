// SIGINT, SIGTERM and SIGHUP end a run in order: the first marks the run as
// stopping, so that no day is begun after it and each day in flight ends
// committed or rolled back, has every wait for a server cancelled and
// bounded to a few seconds (CancelAllFromSignal), and makes standard output
// non-blocking, so that a trace nobody reads can no longer hold the run:
// what the pipe does not take within a bounded wait (StandardOutput.h) is
// dropped, and the run's last lines on standard error say what is stored.
// A second one ends the process at once, as does a run still not ended 12 s
// after the first (a terminal whose output is suspended holds a write with
// no end).
#pragma once

#include <string>

#include <signal.h>

// First thing in main: a signal at any time after it is a stop.
void catchStopSignals();
bool stopRequested();
// Throws the run's failure when a stop was asked for.
void checkNotStopped();
// "Stopped by SIGTERM."
std::string stopMessage();
// At the end of a stopped run: standard output blocks again, as it did.
void restoreStandardOutput();

// While one lives, the stop signals are held back on the calling thread,
// and so on every thread it starts meanwhile: the threads of a run leave
// the signals to the leader, whose waits they must break off.
class SignalsHeldBack {
public:
  SignalsHeldBack();
  ~SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack &) = delete;
  SignalsHeldBack &operator=(const SignalsHeldBack &) = delete;

private:
  sigset_t before_;
};
