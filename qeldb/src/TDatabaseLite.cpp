// TDatabase on SQLite: an existing database file; every ExecSql is a
// transaction of its own.
#include "qeldb.hxx"
#include "ServerWatch.h"
#include "Shared.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>

namespace {

// An empty file is no database (opening it would make a new, empty one), and
// neither is a FIFO or a device, which could stall the tool or never end.
bool IsNoDatabaseFile(const std::string &Path)
{
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0)
    return true;
  if (S_ISDIR(Info.st_mode))
    return false; // SQLite says why it cannot open a folder
  return !S_ISREG(Info.st_mode) || Info.st_size == 0;
}

// A path that begins with "file:" would be taken for a URI; "./" keeps it the
// very file that was checked.
std::string LitePath(const std::string &Path)
{
  return Path.compare(0, 5, "file:") == 0 ? "./" + Path : Path;
}

void ReportLiteError(int Code, const std::string &Sql)
{
  std::cout << "SQLITE error: " << Code << " Statement - " << Sql << std::endl;
}

// A journal left by a writer that was stopped in its transaction: the
// file is as before that transaction only once a writer rolls it back.
bool HasHotJournal(const std::string &Path)
{
  struct stat Info;
  return stat((Path + "-journal").c_str(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size > 0;
}

bool Landed(int Rc) { return Rc == SQLITE_DONE || Rc == SQLITE_ROW || (Rc & 0xff) == SQLITE_CONSTRAINT; }

} // namespace

void TDatabase::LiteOpen(TDbAccess Access)
{
  if (!FileExists(ConnStrg.c_str()) || IsNoDatabaseFile(ConnStrg)) {
    const std::string Message = "database does not exist or is corrupt -  " + ConnStrg + " ";
    std::cout << Message << std::endl;
    std::cout << "Sqlite problem, " << Message << std::endl;
    return;
  }
  // Never creates a database: the file checked above is the file opened.
  const int Flags = Access == TDbAccess::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  LiteRc = sqlite3_open_v2(LitePath(ConnStrg).c_str(), &LiteDb, Flags, nullptr);
  if (LiteRc != SQLITE_OK) {
    std::cout << "Sqlite problem, " << sqlite3_errmsg(LiteDb) << std::endl;
    return;
  }
  sqlite3_busy_handler(LiteDb, LiteBusyWait, nullptr);
  // Opening reads nothing yet; a file that is not a database shows on the first read.
  const int ReadRc = sqlite3_exec(LiteDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (ReadRc != SQLITE_OK) {
    if (Access == TDbAccess::ReadOnly && (ReadRc & 0xff) == SQLITE_READONLY && HasHotJournal(ConnStrg))
      std::cout << "Sqlite problem, " << ConnStrg << " has a hot journal (" << ConnStrg
                << "-journal), left by a run that was stopped in the middle of a transaction; it is rolled back "
                   "by the next run that writes, or by opening the file read-write, as with: sqlite3 "
                << ConnStrg << " 'PRAGMA schema_version'" << std::endl;
    else
      std::cout << "Sqlite problem, " << sqlite3_errmsg(LiteDb) << std::endl;
    LiteRc = ReadRc;
  }
}

std::string TDatabase::LiteFileName() const { return DbTypeNo == DbTypeLite ? ConnStrg : std::string(); }

void TDatabase::LiteClose()
{
  FinalizeLite(Statement);
  sqlite3_close(LiteDb);
  LiteDb = nullptr;
}

void TDatabase::LiteExecSql(const std::string &Sql)
{
  // Inside the caller's work the statement is part of it, stored with it.
  const bool OwnTransaction = sqlite3_get_autocommit(LiteDb) != 0;
  if (OwnTransaction)
    sqlite3_exec(LiteDb, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
  FinalizeLite(Statement);
  int Rc = sqlite3_prepare_v2(LiteDb, Sql.c_str(), LiteTextLength(Sql), &Statement, nullptr);
  if (Rc != SQLITE_OK) {
    ReportLiteError(Rc, Sql);
  } else {
    Rc = sqlite3_step(Statement);
    // A duplicate row is refused quietly; anything else that stops a statement is told.
    if (!Landed(Rc))
      ReportLiteError(Rc, Sql);
  }
  // The statement is finished; dropping it here keeps a later GetRow from running it again.
  FinalizeLite(Statement);
  LiteRes = Landed(Rc) ? SQLITE_OK : Rc;
  if (!OwnTransaction)
    return;
  Rc = sqlite3_exec(LiteDb, "END TRANSACTION", nullptr, nullptr, nullptr);
  if (Rc != SQLITE_OK) {
    // A commit that fails (a full disk, a lost lock) may already have been
    // rolled back by SQLite itself; either way the statement is not stored.
    ReportLiteError(Rc, Sql);
    if (!sqlite3_get_autocommit(LiteDb))
      sqlite3_exec(LiteDb, "ROLLBACK", nullptr, nullptr, nullptr);
    LiteRes = Rc;
  }
  sqlite3_wal_checkpoint(LiteDb, nullptr);
}

void TDatabase::LiteDoSql(const std::string &Sql)
{
  FinalizeLite(Statement);
  if (sqlite3_prepare_v2(LiteDb, CountSql.c_str(), LiteTextLength(CountSql), &Statement, nullptr) == SQLITE_OK) {
    const bool Counted = Statement && sqlite3_step(Statement) == SQLITE_ROW;
    TotalRows = Counted ? CountFromText(reinterpret_cast<const char *>(sqlite3_column_text(Statement, 0))) : 0;
    FinalizeLite(Statement);
  }
  const int Rc = sqlite3_prepare_v2(LiteDb, Sql.c_str(), LiteTextLength(Sql), &Statement, nullptr);
  if (Rc != SQLITE_OK) {
    std::cout << "Sqlite error. Error: " << Itoa(Rc) << " Sql: " << Sql << std::endl;
    return;
  }
  Columns = sqlite3_column_count(Statement);
  ColNames.clear();
  for (int i = 0; i < Columns; ++i)
    ColNames.emplace_back(sqlite3_column_name(Statement, i));
}

void TDatabase::LiteGetRow()
{
  if (!Statement)
    return;
  if (sqlite3_step(Statement) != SQLITE_ROW) {
    // The rows are done (or the step failed): stepping on would start the query again.
    FinalizeLite(Statement);
    return;
  }
  const int Fields = std::min(Columns, sqlite3_column_count(Statement));
  for (int i = 0; i < Fields; ++i) {
    const unsigned char *Text = sqlite3_column_text(Statement, i);
    ThisRow.emplace_back(Text ? reinterpret_cast<const char *>(Text) : "");
  }
}

std::string TDatabase::LiteGetField(const std::string &Name)
{
  for (std::size_t k = 0; k < ColNames.size(); ++k)
    if (ColNames[k] == Name)
      return k < ThisRow.size() ? ThisRow[k] : std::string();
  return std::string();
}

void TDatabase::LiteWork(const char *Sql)
{
  const int Rc = sqlite3_exec(LiteDb, Sql, nullptr, nullptr, nullptr);
  if (Rc != SQLITE_OK)
    throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
}

// As SQLite's own busy timeout waits, short sleeps first, up to
// LiteBusyTimeoutMs; a stop ends the wait at once.
int LiteBusyWait(void *, int Tries)
{
  static const int DelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int Steps = static_cast<int>(sizeof DelaysMs / sizeof DelaysMs[0]);
  if (StopWasAsked())
    return 0;
  int Waited = 0;
  for (int i = 0; i < Tries; ++i)
    Waited += DelaysMs[i < Steps ? i : Steps - 1];
  if (Waited >= LiteBusyTimeoutMs)
    return 0;
  const int Delay = std::min(DelaysMs[Tries < Steps ? Tries : Steps - 1], LiteBusyTimeoutMs - Waited);
  std::this_thread::sleep_for(std::chrono::milliseconds(Delay));
  return 1;
}

void LiteBeginDayLock(sqlite3 *LiteDb)
{
  const int LimitS = ServerTimeoutSeconds();
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(LimitS);
  for (;;) {
    // Each try waits up to the busy timeout itself.
    const int Rc = sqlite3_exec(LiteDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (Rc == SQLITE_OK)
      return;
    if (Rc != SQLITE_BUSY || StopWasAsked() || (LimitS > 0 && std::chrono::steady_clock::now() >= Until))
      throw std::runtime_error(LiteFailure(LiteDb, Rc, "BEGIN IMMEDIATE"));
  }
}

std::string LiteQueryValue(sqlite3 *LiteDb, const std::string &Sql)
{
  sqlite3_stmt *Prepared = nullptr;
  int Rc = sqlite3_prepare_v2(LiteDb, Sql.c_str(), LiteTextLength(Sql), &Prepared, nullptr);
  const LiteStatement Query(Prepared);
  if (Rc == SQLITE_OK)
    Rc = sqlite3_step(Query.get());
  if (Rc != SQLITE_ROW && Rc != SQLITE_DONE)
    throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
  const unsigned char *Text = Rc == SQLITE_ROW ? sqlite3_column_text(Query.get(), 0) : nullptr;
  return Text ? reinterpret_cast<const char *>(Text) : "";
}
