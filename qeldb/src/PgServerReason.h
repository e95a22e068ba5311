// libpq under libpqxx, and the server's own words when it ends a connection
// (pg_terminate_backend, an idle-in-transaction timeout, a restart).
// libpqxx 6.4 loses them: once the connection is gone it fails while
// reading the server's message, and says only "Could not obtain client
// encoding: not connected."; and libpq, which meets the end of the
// connection while it writes a COPY's rows, says only that the server closed
// the connection, leaving the server's last message unread.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <pqxx/pqxx>

// libpq's own handle of the connection, for what libpqxx 6.4 does not offer
// (COPY's binary format, the message of a connection it has given up on).
pqxx::internal::pq::PGconn *PgRawConnection(const pqxx::connection_base &Con);

// From now on keeps the message with which the server ends the session,
// even when it comes between queries (libpq then treats it as a notice),
// and every warning the server sends (PgTakeWarnings).
void KeepServerLastWords(pqxx::internal::pq::PGconn *Raw);

// The server's warnings (notices of level WARNING: a trigger's RAISE
// WARNING, a commit a node could not make) since the last call, each on one
// line: its message, then DETAIL, HINT and CONTEXT when it has them.
std::vector<std::string> PgTakeWarnings(pqxx::internal::pq::PGconn *Raw);

// Why the connection ended, on one line: the server's last message when it
// sent one, else the first line libpq kept of the failure; empty when the
// connection is open.
std::string PgLostReason(pqxx::internal::pq::PGconn *Raw);

// Throws Failure, a call's failure on the connection; when that left the
// connection closed, as a lost connection with the server's own words. A
// commit whose outcome is unknown stays one.
[[noreturn]] void ThrowWithServerReason(pqxx::internal::pq::PGconn *Raw, std::exception_ptr Failure);
