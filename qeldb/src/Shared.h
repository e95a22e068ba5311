// What the two backends of TDatabase share inside the library.
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include <sqlite3.h>

// A statement's length for sqlite3_prepare_v2, counting the closing NUL: told
// that the text ends there, SQLite need not copy it.
inline int LiteTextLength(const std::string &Sql)
{
  return static_cast<int>(std::min<std::size_t>(Sql.size() + 1, INT_MAX));
}

// Finishes the statement in `Statement`, if any, and leaves the slot empty, so
// that nothing can step a finished statement again.
inline void FinalizeLite(sqlite3_stmt *&Statement)
{
  sqlite3_finalize(Statement);
  Statement = nullptr;
}

// atoi's reading of a count, clamped to the 32 bits the cursor works with.
inline std::int32_t CountFromText(const char *Text)
{
  if (!Text)
    return 0;
  errno = 0;
  const long long Value = std::strtoll(Text, nullptr, 10);
  if (Value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (Value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(Value);
}

// An SQLite statement that is finalized whatever ends its use.
struct LiteStatementFinalizer {
  void operator()(sqlite3_stmt *Statement) const { sqlite3_finalize(Statement); }
};
using LiteStatement = std::unique_ptr<sqlite3_stmt, LiteStatementFinalizer>;

// BEGIN IMMEDIATE for a day of a run: the write lock is waited for as long
// as any wait for a server (QELDB_SERVER_TIMEOUT), not only one busy timeout,
// since another run may hold the database day after day and SQLite hands
// the lock to no one in turn. Throws the message of LiteFailure.
void LiteBeginDayLock(sqlite3 *LiteDb);
// The busy handler of every SQLite connection: waits as SQLite's busy
// timeout of LiteBusyTimeoutMs would, and not at all once a stop was asked.
int LiteBusyWait(void *, int Tries);

// The first column of the first row a query gives, as text; empty when it
// gives none. Throws the message of LiteFailure.
std::string LiteQueryValue(sqlite3 *LiteDb, const std::string &Sql);

// The message of a failed SQLite call: its code, SQLite's words, what was done.
inline std::string LiteFailure(sqlite3 *LiteDb, int Rc, const std::string &What)
{
  return "SQLITE error: " + std::to_string(Rc) + " " + sqlite3_errmsg(LiteDb) + " - " + What;
}

// The client library's message as one line: libpq ends its own with a line
// end, which would leave a blank line after it.
inline std::string OneLine(const std::exception &Error)
{
  std::string Text = Error.what();
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
    Text.pop_back();
  return Text;
}

// Statements mean what they say whatever the server's settings: quotes are
// doubled and backslashes are plain characters only with standard conforming
// strings. Texts are the archive's bytes: they travel unchanged when the
// client speaks the database's own encoding, which it does unless
// PGCLIENTENCODING names the encoding the archive's bytes are in; then the
// server converts them (in statements, in COPY, binary COPY too, and back
// when they are read). Both are taken as the transaction's own settings at
// the start of every transaction, before any statement that depends on them:
// through a pooler that hands server sessions round by transaction, a
// session's setting could land on another client's session, and ours could
// run without it. The server reads a whole message before it runs any of it:
// statements that depend on these go in a later message.
//
// The isolation level is read committed whatever the database's default:
// what a day is judged by is counted after its lock is granted, and must see
// what the run that held the lock committed.
std::string PgTransactionSettingsSql();
// A transaction that only reads, and reads one moment's archive however long
// it takes: allowed to a role that may only SELECT and on a standby.
std::string PgReadOnlySettingsSql();
