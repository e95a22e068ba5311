// One database for one tool run: what both backends share, and the choice
// between them. Each backend's own code is in TDatabasePg.cpp and
// TDatabaseLite.cpp.
#include "qeldb.hxx"
#include "Shared.h"

#include <cctype>
#include <limits>
#include <iostream>
#include <stdexcept>

TDatabase::TDatabase(std::string SecFileName) : TDatabase(std::move(SecFileName), TDbAccess::ReadWrite) {}

TDatabase::TDatabase(std::string SecFileName, TDbAccess Access)
    : pTDbParms(nullptr), DbTypeNo(DbTypeNone), ErrMsg(nullptr), TotalRows(0), ColsThisRow(0),
      NeedsCommit(false), PgCon(nullptr), PgSql(nullptr), PgColumns(0), Columns(0), CurrentRow(0),
      LiteDb(nullptr), LiteRc(0), LiteRes(0), Statement(nullptr)
{
  pTDbParms = new TDbParms(SecFileName);
  ConnStrg = pTDbParms->GetConnStrg();
  DbTypeNo = pTDbParms->GetDbTypeNo();
  try {
    if (DbTypeNo == DbTypePg)
      PgOpen();
    else if (DbTypeNo == DbTypeLite)
      LiteOpen(Access);
  } catch (...) {
    // A setting the backend refused: nothing was opened.
    delete pTDbParms;
    throw;
  }
}

TDatabase::~TDatabase()
{
  if (DbTypeNo == DbTypePg)
    PgClose();
  else if (DbTypeNo == DbTypeLite)
    LiteClose();
  delete pTDbParms;
}

int TDatabase::GetDbTypeNo() const { return DbTypeNo; }

bool TDatabase::IsOpen() const
{
  if (DbTypeNo == DbTypePg)
    return PgCon != nullptr && PgSql != nullptr;
  if (DbTypeNo == DbTypeLite)
    return LiteDb != nullptr && LiteRc == SQLITE_OK;
  return false;
}

void TDatabase::ExecSql(std::string Sql)
{
  if ((DbTypeNo == DbTypePg || DbTypeNo == DbTypeLite) && !IsOpen())
    throw std::runtime_error("statement not run: the database could not be opened");
  if (DbTypeNo == DbTypePg)
    PgExecSql(Sql);
  else if (DbTypeNo == DbTypeLite)
    LiteExecSql(Sql);
}

bool TDatabase::LastSqlLanded() const { return DbTypeNo != DbTypeLite || LiteRes == SQLITE_OK; }

void TDatabase::Commit()
{
  if (DbTypeNo == DbTypePg)
    PgCommit();
}

void TDatabase::Abandon()
{
  if (DbTypeNo == DbTypePg)
    PgAbandon();
}

void TDatabase::BeginWork()
{
  if (DbTypeNo == DbTypeLite && IsOpen())
    LiteBeginDayLock(LiteDb);
}

void TDatabase::CommitWork()
{
  if (DbTypeNo == DbTypeLite && LiteDb && !sqlite3_get_autocommit(LiteDb)) {
    LiteWork("COMMIT");
    sqlite3_wal_checkpoint(LiteDb, nullptr);
  }
}

void TDatabase::RollbackWork()
{
  // A failed COMMIT may have rolled back already.
  if (DbTypeNo == DbTypeLite && LiteDb && !sqlite3_get_autocommit(LiteDb))
    sqlite3_exec(LiteDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

TRunGuard::TRunGuard(TDatabase &Db) : Db(Db) {}

TRunGuard::~TRunGuard()
{
  if (!Committed)
    Db.Abandon();
}

void TRunGuard::Commit()
{
  Db.Commit();
  Committed = true;
}

void TDatabase::MakeCountSql(std::string Sql)
{
  std::string SqlU = Sql;
  for (char &c : SqlU)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 32-bit arithmetic on purpose: without a FROM the position wraps round to 4.
  std::uint32_t FromPos = static_cast<std::uint32_t>(SqlU.find("FROM"));
  FromPos += 5;
  while (FromPos < SqlU.size() && SqlU[FromPos] == ' ')
    ++FromPos;
  const std::string TableAndConditions = Sql.substr(FromPos);
  CountSql = "SELECT count (*) FROM " + TableAndConditions;
}

// The cursor's length is the count reported by the count statement, not the
// end of the result.
void TDatabase::DoSql(std::string Sql)
{
  CurrentRow = 0;
  MakeCountSql(Sql);
  if (DbTypeNo == DbTypePg && PgSql)
    PgDoSql(Sql);
  else if (DbTypeNo == DbTypeLite && LiteDb && LiteRc == SQLITE_OK)
    LiteDoSql(Sql);
}

int TDatabase::GetTotalRows() { return TotalRows; }

int TDatabase::GetColumns() { return Columns; }

std::vector<std::string> TDatabase::GetRow()
{
  ThisRow.clear();
  if (DbTypeNo != DbTypePg && DbTypeNo != DbTypeLite)
    return ThisRow;
  if (CurrentRow > TotalRows) {
    // Past its length the cursor is done: on SQLite its statement goes too,
    // as a statement not finished holds a read of the database, and with it
    // off every other connection's commit.
    if (DbTypeNo == DbTypeLite)
      FinalizeLite(Statement);
    return ThisRow;
  }
  if (DbTypeNo == DbTypePg)
    PgGetRow();
  else
    LiteGetRow();
  if (CurrentRow < std::numeric_limits<std::int32_t>::max())
    ++CurrentRow;
  return ThisRow;
}

bool TDatabase::HasCurrentRow() const { return CurrentRow > 0 && !ThisRow.empty(); }

std::string TDatabase::GetField(std::string Name)
{
  if (!HasCurrentRow())
    return std::string();
  if (DbTypeNo == DbTypePg)
    return PgGetField(Name);
  if (DbTypeNo == DbTypeLite)
    return LiteGetField(Name);
  return std::string();
}

void TDatabase::ShowRow()
{
  for (int i = 0; i < Columns && static_cast<std::size_t>(i) < ThisRow.size(); ++i)
    std::cout << i << "  " << ThisRow[i] << '\n';
  std::cout << std::endl;
}
