// A bound on every wait for an answer of the PostgreSQL server.
//
// libpq's blocking calls wait for the server as long as it takes: a backend
// that stops, a peer that freezes while its kernel still acknowledges, a
// commit waiting for a standby that never answers would hold a tool for
// ever. One watchdog thread serves every connection of the process; it
// sleeps while no deadline is near. Every call that waits for the server is
// made through Watched(): it arms a deadline before the call and disarms it
// after. When the deadline passes, the watchdog asks the server to cancel
// what runs (the server's answer then ends the call); when that brings no
// answer within a few seconds more (a stopped backend cannot take a cancel),
// it shuts the connection's socket down, so that the call returns with a
// lost connection. The call's failure is then replaced by one that says what
// was waited for and how long. A connection the server ended is told in the
// server's words (PgServerReason.h), whatever the call.
//
// A call that still succeeds after its deadline passed stays a success; but
// a cancel sent for it could reach the server after the answer and end the
// next statement, so the watch closes that connection, and the next call on
// it says that the watch closed it.
//
// The watch also holds the connection's cancel key, the one holder of it:
// a stop signal (CancelAllFromSignal) has the watchdog cancel every call in
// flight at once and bound it by the same grace, and every call begun after
// the stop by the grace too, so that a stopping tool never waits long for a
// server, a stopped backend included.
//
// Each connection's watch is held by its libpq connection (an event
// procedure's instance data) and by the watchdog, shared: it ends with the
// connection, and no one keeps a pointer that outlives it. It lives beside
// the connection, not in TDatabase, so that the classes of the public header
// keep their layout.
#pragma once

#include <exception>
#include <memory>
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

// A stop signal came (CancelAllFromSignal): waits of any kind end soon.
bool StopWasAsked() noexcept;

// Watches a connection just made, with the limit of ServerTimeoutSeconds
// (0: no limit, only a stop's). Throws std::runtime_error with a message when the
// watchdog thread cannot be started.
void WatchConnection(const pqxx::connection_base &Con, int LimitS);
// Ends the watch before its connection is closed (closing it does as much).
void UnwatchConnection(const pqxx::connection_base &Con) noexcept;

// A call made on a connection the watch had closed before it: nothing of
// it reached the server, so a commit made so is known not to be stored.
class TClosedByWatch : public pqxx::broken_connection {
public:
  using pqxx::broken_connection::broken_connection;
};

namespace server_watch {

struct TWatch;

// One armed deadline; What names what is waited for ("the commit"). A call
// that only hands data to libpq (HandOver: a COPY's rows) succeeds even when
// libpq dropped them at a socket the watch shut: then it fails here.
class TArmed {
public:
  TArmed(const pqxx::connection_base &Con, const char *What, bool HandOver);
  ~TArmed();
  TArmed(const TArmed &) = delete;
  TArmed &operator=(const TArmed &) = delete;
  // After the call returned; throws when what it handed over was lost.
  void Succeeded();
  // After the call threw CallFailure: throws the failure that says what the
  // watch did, when it acted on the connection, else CallFailure itself,
  // in the server's own words when the server ended the connection.
  [[noreturn]] void Failed(std::exception_ptr CallFailure);

private:
  // The connection the call is made on, for as long as the call lasts.
  pqxx::internal::pq::PGconn *const Raw;
  std::shared_ptr<TWatch> Watch; // none when the connection has no limit
  const char *What;
  bool HandOver;
  bool ClosedBefore = false; // the watch had closed the connection before the call
};

template <typename TCall>
auto Run(const pqxx::connection_base &Con, const char *What, bool HandOver, TCall &&Call) -> decltype(Call())
{
  TArmed Armed(Con, What, HandOver);
  if constexpr (std::is_void_v<decltype(Call())>) {
    try {
      Call();
    } catch (...) {
      Armed.Failed(std::current_exception());
    }
    Armed.Succeeded();
  } else {
    auto Result = [&] {
      try {
        return Call();
      } catch (...) {
        Armed.Failed(std::current_exception());
      }
    }();
    Armed.Succeeded();
    return Result;
  }
}

} // namespace server_watch

// Runs Call, a call of the connection Con that waits for the server, under
// the watch's deadline. What says what is waited for, as in "the commit".
template <typename TCall>
auto Watched(const pqxx::connection_base &Con, const char *What, TCall &&Call) -> decltype(Call())
{
  return server_watch::Run(Con, What, false, std::forward<TCall>(Call));
}

// The same for a call that hands data to libpq without waiting for an answer.
template <typename TCall>
auto WatchedHandOver(const pqxx::connection_base &Con, const char *What, TCall &&Call) -> decltype(Call())
{
  return server_watch::Run(Con, What, true, std::forward<TCall>(Call));
}
