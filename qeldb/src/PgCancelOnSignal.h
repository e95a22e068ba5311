// The cancel request of every open PostgreSQL connection, kept where a
// signal handler can reach it: libpq's PQcancel is safe to call there.
#pragma once

#include <pqxx/pqxx>

// The connection's session, from now on cancelled by CancelAllFromSignal().
void PgCancelOnSignal(const pqxx::connection_base &Con);
// Before the connection closes; waits for a handler that is using it.
void PgNoCancelOnSignal(const pqxx::connection_base &Con) noexcept;
