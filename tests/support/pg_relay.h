// A socket of its own in front of the test server, passing every byte on,
// for tests that need the server to seem slow or stopped. It runs in a
// child process, so that stopping it (SIGSTOP) stops everything behind that
// socket, the place cancel requests go to included, as a stopped server
// would.
//
// On its Unix socket, a cancel request that reaches it is held until the
// relayed session sends its next message, and passed on a moment after
// that: so a cancel sent for a call that has already returned lands on the
// next statement. On TCP it passes cancel requests on at once.
#pragma once

#include <string>

#include "temp_dir.h"

namespace testkit {

class PgRelay {
public:
  enum class Listen { UnixSocket, Tcp };
  // Relays to the test server's socket; an answer held back by
  // delayNextAnswer() is held this many milliseconds.
  explicit PgRelay(int delayMs = 0, Listen on = Listen::UnixSocket);
  ~PgRelay();
  PgRelay(const PgRelay &) = delete;
  PgRelay &operator=(const PgRelay &) = delete;

  // Where it listens: a host= value (the socket folder, or the loopback
  // address) and a port.
  const std::string &host() const { return host_; }
  int port() const { return port_; }
  // The next bytes the server sends are passed on only after the delay.
  void delayNextAnswer();
  void stop();
  void resume();

private:
  TempDir dir_;
  std::string host_;
  int port_ = 0;
  int pid_ = -1;
  int control_ = -1;
};

} // namespace testkit
