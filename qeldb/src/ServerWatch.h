// A bound on every wait for an answer of the PostgreSQL server.
//
// libpq's blocking calls wait for the server as long as it takes: a backend
// that stops, a peer that freezes while its kernel still acknowledges, a
// commit waiting for a standby that never answers would hold a tool for
// ever. Each connection gets one watch, a thread of its own that sleeps while
// no call is in flight. Every call that waits for the server is made through
// Watched(): it arms a deadline before the call and disarms it after. When
// the deadline passes, the watch asks the server to cancel what runs (the
// server's answer then ends the call); when that brings no answer within a
// few seconds more (a stopped backend cannot take a cancel), it shuts the
// connection's socket down, so that the call returns with a lost connection.
// The call's failure is then replaced by one that says what was waited for
// and how long; a call that still succeeded is left to succeed.
//
// The watch lives beside its connection, not in TDatabase, so that the
// classes of the public header keep their layout.
#pragma once

#include <exception>
#include <string>
#include <type_traits>

#include <pqxx/pqxx>

// Seconds to wait for any answer of the server: QELDB_SERVER_TIMEOUT, 600
// when it is not set or empty, 0 for no limit. Throws std::runtime_error
// when the variable holds anything but a number of seconds.
int ServerTimeoutSeconds();

// libpq connection options for TCP: keepalives, so that a peer gone without
// a word is noticed, and tcp_user_timeout, so that data the peer never
// acknowledges ends the connection. Each is left out when the user set it
// through libpq's environment. Nothing of it applies to a Unix socket.
std::string TcpKeepaliveOptions();

// Starts the watch of a connection just made, with the limit of
// ServerTimeoutSeconds (0: no watch at all).
void WatchConnection(const pqxx::connection_base &Con, int LimitS);
// Lets the watch cancel the server's work, with the key of the session the
// connection is on now; until then a passed deadline closes the socket.
void WatchCanCancel(const pqxx::connection_base &Con);
// Ends the watch before its connection is closed; waits for its thread.
void UnwatchConnection(const pqxx::connection_base &Con) noexcept;

namespace server_watch {

struct TWatch;

// One armed deadline; What names what is waited for ("the commit").
class TArmed {
public:
  TArmed(const pqxx::connection_base &Con, const char *What);
  ~TArmed();
  TArmed(const TArmed &) = delete;
  TArmed &operator=(const TArmed &) = delete;
  // Disarms; true when the deadline passed during the call.
  bool Disarm() noexcept;
  // After a passed deadline and a failed call: closes what is left of the
  // connection and throws the failure that says what was waited for.
  [[noreturn]] void Fail(std::exception_ptr CallFailure);

private:
  TWatch *Watch; // none when the connection has no limit
  const char *What;
  bool Armed = false;
  bool Fired = false;
};

} // namespace server_watch

// Runs Call, a call of the connection Con that waits for the server, under
// the watch's deadline. What says what is waited for, as in "the commit".
template <typename TCall>
auto Watched(const pqxx::connection_base &Con, const char *What, TCall &&Call) -> decltype(Call())
{
  server_watch::TArmed Armed(Con, What);
  try {
    if constexpr (std::is_void_v<decltype(Call())>) {
      Call();
      Armed.Disarm();
    } else {
      auto Result = Call();
      Armed.Disarm();
      return Result;
    }
  } catch (...) {
    if (Armed.Disarm())
      Armed.Fail(std::current_exception());
    throw;
  }
}
