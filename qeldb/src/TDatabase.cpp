// Opening, statements and closing; queries live in TDatabaseQuery.cpp.
#include "qeldb.hxx"
#include "LiteText.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Long enough for another tool's write to finish instead of losing ours.
constexpr int LiteBusyTimeoutMs = 10000;
// Used unless PGCONNECT_TIMEOUT says otherwise.
constexpr int PgConnectTimeoutS = 10;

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

// The libpq default would wait for a silent server for ever.
std::string ConnectTimeoutOption()
{
  const char *FromEnv = std::getenv("PGCONNECT_TIMEOUT");
  return FromEnv && *FromEnv ? std::string() : " connect_timeout=" + std::to_string(PgConnectTimeoutS);
}

// Statements mean what they say whatever the server's settings: quotes are
// doubled and backslashes are plain characters only with standard conforming
// strings; and bytes travel unchanged only when the client speaks the
// database's own encoding, whatever PGCLIENTENCODING says.
void PrepareSession(pqxx::connection &Con)
{
  pqxx::nontransaction Setup(Con);
  Setup.exec("SELECT set_config('standard_conforming_strings', 'on', false), "
             "set_config('client_encoding', current_setting('server_encoding'), false)",
             "");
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

} // namespace

TDatabase::TDatabase(std::string SecFileName)
    : pTDbParms(nullptr), DbTypeNo(0), ErrMsg(nullptr), TotalRows(0), ColsThisRow(0),
      NeedsCommit(false), PgCon(nullptr), PgSql(nullptr), PgColumns(0), Columns(0), CurrentRow(0),
      LiteDb(nullptr), LiteRc(0), LiteRes(0), Statement(nullptr)
{
  pTDbParms = new TDbParms(SecFileName);
  ConnStrg = pTDbParms->GetConnStrg();
  DbTypeNo = pTDbParms->GetDbTypeNo();

  if (DbTypeNo == 1) {
    try {
      PgCon = new pqxx::connection(ConnStrg + ConnectTimeoutOption());
      PrepareSession(*PgCon);
      PgSql = new pqxx::work(*PgCon);
      NeedsCommit = false;
    } catch (const std::exception &Error) {
      std::cerr << Error.what() << std::endl;
    }
  } else if (DbTypeNo == 2) {
    if (!FileExists(ConnStrg.c_str()) || IsNoDatabaseFile(ConnStrg)) {
      const std::string Message = "database does not exist or is corrupt -  " + ConnStrg + " ";
      std::cout << Message << std::endl;
      std::cout << "Sqlite problem, " << Message << std::endl;
      return;
    }
    // Never creates a database: the file checked above is the file opened.
    LiteRc = sqlite3_open_v2(LitePath(ConnStrg).c_str(), &LiteDb, SQLITE_OPEN_READWRITE, nullptr);
    if (LiteRc != 0) {
      std::cout << "Sqlite problem, " << sqlite3_errmsg(LiteDb) << std::endl;
      return;
    }
    Statement = nullptr;
    sqlite3_busy_timeout(LiteDb, LiteBusyTimeoutMs);
    // sqlite3_open reads nothing yet; a file that is not a database shows on the first read.
    const int ReadRc = sqlite3_exec(LiteDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (ReadRc != SQLITE_OK) {
      std::cout << "Sqlite problem, " << sqlite3_errmsg(LiteDb) << std::endl;
      LiteRc = ReadRc;
    }
  }
}

TDatabase::~TDatabase()
{
  if (DbTypeNo == 1) {
    if (NeedsCommit && PgSql) {
      try {
        PgSql->commit();
      } catch (const std::exception &Error) {
        std::cerr << Error.what() << std::endl;
      }
    }
    delete PgSql;
    delete PgCon;
  } else if (DbTypeNo == 2) {
    sqlite3_finalize(Statement);
    sqlite3_close(LiteDb);
    LiteDb = nullptr;
  }
  delete pTDbParms;
}

int TDatabase::GetDbTypeNo() const { return DbTypeNo; }

bool TDatabase::IsOpen() const
{
  if (DbTypeNo == 1)
    return PgCon != nullptr && PgSql != nullptr;
  if (DbTypeNo == 2)
    return LiteDb != nullptr && LiteRc == 0;
  return false;
}

void TDatabase::ExecSql(std::string Sql)
{
  if ((DbTypeNo == 1 || DbTypeNo == 2) && !IsOpen())
    throw std::runtime_error("statement not run: the database could not be opened");

  if (DbTypeNo == 1) {
    PgSql->exec(Sql, "");
    NeedsCommit = true;
  } else if (DbTypeNo == 2) {
    sqlite3_exec(LiteDb, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_finalize(Statement);
    Statement = nullptr;
    int Rc = sqlite3_prepare_v2(LiteDb, Sql.c_str(), LiteTextLength(Sql), &Statement, nullptr);
    if (Rc != SQLITE_OK) {
      ReportLiteError(Rc, Sql);
    } else {
      Rc = sqlite3_step(Statement);
      // A duplicate row is refused quietly; anything else that stops a statement is told.
      if (Rc != SQLITE_DONE && Rc != SQLITE_ROW && (Rc & 0xff) != SQLITE_CONSTRAINT)
        ReportLiteError(Rc, Sql);
    }
    // The statement is finished; dropping it here keeps a later GetRow from running it again.
    sqlite3_finalize(Statement);
    Statement = nullptr;
    LiteRes = Rc == SQLITE_DONE || Rc == SQLITE_ROW || (Rc & 0xff) == SQLITE_CONSTRAINT ? SQLITE_OK : Rc;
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
}

bool TDatabase::LastSqlLanded() const { return DbTypeNo != DbTypeLite || LiteRes == SQLITE_OK; }

void TDatabase::Abandon()
{
  NeedsCommit = false;
  // Deleting the transaction uncommitted rolls it back.
  delete PgSql;
  PgSql = nullptr;
  delete PgCon;
  PgCon = nullptr;
}

void TDatabase::Commit()
{
  if (DbTypeNo == 1 && PgSql) {
    PgSql->commit();
    NeedsCommit = false;
  }
}
