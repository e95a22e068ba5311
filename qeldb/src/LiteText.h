// Shared by the statement and query code of TDatabase.
#pragma once

#include <algorithm>
#include <climits>
#include <string>

// A statement's length for sqlite3_prepare_v2, counting the closing NUL: told
// that the text ends there, SQLite need not copy it.
inline int LiteTextLength(const std::string &Sql)
{
  return static_cast<int>(std::min<std::size_t>(Sql.size() + 1, INT_MAX));
}
