// Database access for the archive tools: the connection parameter file
// (TDbParms) and one connection to PostgreSQL or SQLite (TDatabase).
#ifndef QELDB_HXX
#define QELDB_HXX

#include <cstdint>
#include <string>
#include <vector>

#include <pqxx/pqxx>
#include <sqlite3.h>

// The five tokens of a connection parameter file and what they select.
// Exactly one virtual operation; nothing derives from it.
class TDbParms final {
public:
  TDbParms(std::string SecFileName);
  ~TDbParms();
  virtual std::string GetConnStrg();
  int GetDbTypeNo();

private:
  std::string Host;
  std::string DbName;
  std::string User;
  std::string Password;
  std::string ConnStrg;
  std::string DbType;
  std::int32_t DbTypeNo;
};

// One database for one tool run. On PostgreSQL every statement goes into the
// single transaction begun by the constructor and committed by the destructor;
// on SQLite every ExecSql is a transaction of its own.
class TDatabase {
public:
  TDatabase(std::string SecFileName);
  ~TDatabase();
  void ExecSql(std::string Sql);
  void Commit();
  void DoSql(std::string Sql);
  int GetTotalRows();
  int GetColumns();
  std::vector<std::string> GetRow();
  std::string GetField(std::string Name);

  // 1 PostgreSQL, 2 SQLite, 0 or 3 no backend.
  int GetDbTypeNo() const;
  // True when a PostgreSQL or SQLite backend was opened and can take statements.
  bool IsOpen() const;

private:
  friend struct TDatabaseProbe; // test access to the private helpers

  void MakeCountSql(std::string Sql);
  void ShowRow();
  bool HasCurrentRow() const;

  std::string ConnStrg;
  TDbParms *pTDbParms;
  std::int32_t DbTypeNo;
  [[maybe_unused]] char *ErrMsg;
  std::int32_t TotalRows;
  std::string CountSql;
  std::vector<std::string> ThisRow;
  [[maybe_unused]] std::int32_t ColsThisRow;

  bool NeedsCommit;
  pqxx::connection *PgCon;
  pqxx::result PgRes;
  pqxx::work *PgSql;
  pqxx::const_result_iterator SqlRow;
  std::int32_t PgColumns;
  std::int32_t Columns;
  std::int32_t CurrentRow;

  sqlite3 *LiteDb;
  std::int32_t LiteRc;
  [[maybe_unused]] std::int32_t LiteRes;
  sqlite3_stmt *Statement;
  std::vector<std::string> ColNames;
};

// True when the file can be opened for reading.
extern "C" bool FileExists(const char *FName);

// Decimal text of i.
std::string Itoa(int i);

// The connection parameter file the tools use: $QELDB_SECFILE when set and
// not empty, else the operator's file.
std::string SecFilePath();

// An SQL string literal: the text in single quotes, each quote in it doubled.
std::string SqlText(const std::string &Text);

#endif
