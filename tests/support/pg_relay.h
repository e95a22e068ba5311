// A socket of its own in front of the test server, passing every byte on,
// for tests that need the server to seem slow or stopped. It runs in a
// child process, so that stopping it (SIGSTOP) stops everything behind that
// socket, the place cancel requests go to included, as a stopped server
// would.
//
// A cancel request that reaches it is held until the relayed session sends
// its next message, and passed on a moment after that: so a cancel sent for
// a call that has already returned lands on the next statement.
#pragma once

#include <string>

#include "temp_dir.h"

namespace testkit {

class PgRelay {
public:
  // Relays to the test server's socket; an answer held back by
  // delayNextAnswer() is held this many milliseconds.
  explicit PgRelay(int delayMs = 0);
  ~PgRelay();
  PgRelay(const PgRelay &) = delete;
  PgRelay &operator=(const PgRelay &) = delete;

  // The socket folder, a host= value.
  const std::string &host() const { return dir_.path(); }
  // The next bytes the server sends are passed on only after the delay.
  void delayNextAnswer();
  void stop();
  void resume();

private:
  TempDir dir_;
  int pid_ = -1;
  int control_ = -1;
};

} // namespace testkit
