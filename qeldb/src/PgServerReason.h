// libpq under libpqxx, and the server's own words when it ends a connection (pg_terminate_backend, an
// idle-in-transaction timeout, a restart). libpqxx 6.4 loses them: once the
// connection is gone it fails while reading the server's message, and says
// only "Could not obtain client encoding: not connected.".
#pragma once

#include <pqxx/pqxx>

// libpq's own handle of the connection, for what libpqxx 6.4 does not offer
// (COPY's binary format, the message of a connection it has given up on).
pqxx::internal::pq::PGconn *PgRawConnection(const pqxx::connection_base &Con);

// The first line libpq kept of the connection's last failure; empty when
// the connection is open or none was kept.
std::string PgLostReason(const pqxx::connection_base &Con);

// Runs a call on the connection; a failure that leaves it closed is thrown
// as a lost connection with the server's own words, when it said any.
template <typename Call>
auto WithServerReason(const pqxx::connection_base &Con, Call &&TheCall) -> decltype(TheCall())
{
  try {
    return TheCall();
  } catch (const pqxx::in_doubt_error &) {
    throw;
  } catch (const std::exception &) {
    const std::string Reason = PgLostReason(Con);
    if (Reason.empty())
      throw;
    throw pqxx::broken_connection(Reason);
  }
}
