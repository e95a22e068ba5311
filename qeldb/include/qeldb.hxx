// Database access for the archive tools: the connection parameter file
// (TDbParms) and one connection to PostgreSQL or SQLite (TDatabase).
#ifndef QELDB_HXX
#define QELDB_HXX

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pqxx/pqxx>
#include <sqlite3.h>

// Database type numbers: what the type keyword of a parameter file selects.
constexpr int DbTypeNone = 0;   // no keyword, or one not known
constexpr int DbTypePg = 1;     // "pgsql"
constexpr int DbTypeLite = 2;   // "sqlite"
constexpr int DbTypePgPq = 3;   // "pgsqlpq": named, but no backend serves it

// How long a statement on SQLite waits for another writer to finish: long
// enough for another tool's write to end instead of losing ours.
constexpr int LiteBusyTimeoutMs = 10000;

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

// What a tool may do with the database it opens. ReadOnly opens a SQLite
// file for reading alone (nothing can be written through it, and a file the
// user may only read serves); on PostgreSQL the statements decide, and a
// tool that only reads runs read-only transactions of its own.
enum class TDbAccess { ReadWrite, ReadOnly };

// One database for one tool run. On PostgreSQL every statement goes into the
// single transaction begun by the constructor and committed by the destructor;
// on SQLite every ExecSql is a transaction of its own.
class TDatabase {
public:
  // Throws a std::string when the parameter file cannot be read ("Unable to
  // open: PATH") or when a setting of the environment is wrong (on
  // PostgreSQL, QELDB_SERVER_TIMEOUT); a connection that fails is told on
  // standard error and leaves IsOpen false.
  TDatabase(std::string SecFileName);
  TDatabase(std::string SecFileName, TDbAccess Access);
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
  // The SQLite database file the parameter file names; empty on PostgreSQL.
  std::string LiteFileName() const;
  // True when a PostgreSQL or SQLite backend was opened and can take statements.
  bool IsOpen() const;
  // False when the last ExecSql on SQLite did not store its statement for a
  // reason other than a constraint refusing the row. On PostgreSQL a statement
  // that fails throws instead, so this stays true there.
  bool LastSqlLanded() const;
  // The warnings the server sent since the last call (a trigger's RAISE
  // WARNING, a node that could not commit), one line each; always empty on
  // SQLite, which sends none. Neither printed nor dropped by the library.
  std::vector<std::string> TakeServerWarnings();
  // Ends the run without committing: on PostgreSQL the transaction is rolled
  // back and the connection closed, so nothing of the run is stored.
  void Abandon();

  // Work stored whole on SQLite: BeginWork opens a transaction that takes the
  // write lock before anything is read (BEGIN IMMEDIATE, waiting as long as
  // the busy timeout for another writer), and every ExecSql until CommitWork
  // or RollbackWork joins it instead of being a transaction of its own. On
  // PostgreSQL every statement is in the run's transaction already, and
  // these do nothing. BeginWork and CommitWork throw std::runtime_error with
  // SQLite's message when they fail; RollbackWork never throws.
  void BeginWork();
  void CommitWork();
  void RollbackWork();

private:
  friend struct TDatabaseProbe; // test access to the private helpers
  friend class TBulkWriter;     // takes the connection over for bulk rows (TBulkWriter.hxx)
  friend class TArchiveReader;  // takes the connection over to read rows back (TArchiveReader.hxx)

  void MakeCountSql(std::string Sql);
  void ShowRow();
  bool HasCurrentRow() const;

  // Each backend's side of the operations above.
  void PgOpen();
  void PgBegin();
  void PgClose();
  void PgExecSql(const std::string &Sql);
  void PgCommit();
  void PgAbandon();
  void PgDoSql(const std::string &Sql);
  void PgGetRow();
  std::string PgGetField(const std::string &Name);
  void LiteOpen(TDbAccess Access);
  void LiteClose();
  void LiteExecSql(const std::string &Sql);
  void LiteDoSql(const std::string &Sql);
  void LiteGetRow();
  std::string LiteGetField(const std::string &Name);
  void LiteWork(const char *Sql);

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
  std::int32_t LiteRes; // outcome of the last ExecSql on SQLite
  sqlite3_stmt *Statement;
  std::vector<std::string> ColNames;
};

// The decision "store the run or not" for one run on a TDatabase: the run is
// stored by Commit() alone. A guard that goes without it (a failure, an
// exception passing through) abandons the database, so that on PostgreSQL
// nothing of the run is stored; on SQLite each statement was its own.
class TRunGuard {
public:
  explicit TRunGuard(TDatabase &Db);
  ~TRunGuard();
  TRunGuard(const TRunGuard &) = delete;
  TRunGuard &operator=(const TRunGuard &) = delete;
  // Commits the run; a failed commit throws, and the guard then abandons it.
  void Commit();

private:
  TDatabase &Db;
  bool Committed = false;
};

// A row SQLite refused for a constraint, where the refusal ends the day
// (a day row, or a date's rows deleted); what() is SQLite's message.
class TValuesRefused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Whether Failure is the database refusing the values a statement gave it:
// on PostgreSQL a data exception or an integrity constraint violation
// (SQLSTATE classes 22 and 23: a byte the encoding refuses, a CHECK, a
// trigger's check_violation), on SQLite TValuesRefused. The connection then
// stands, and only the statement's transaction (or savepoint) is lost. A
// lost connection, a timeout or a serialization failure is no refusal.
bool IsRefusedValues(const std::exception_ptr &Failure);

// The archive database named by the parameter file, opened and ready for
// statements. When it cannot be had, throws a std::string that says why: the
// parameter file cannot be read, names no usable type, or the database could
// not be opened (the library has then already written the reason; a SQLite
// file is then named itself, a server by the parameter file).
std::unique_ptr<TDatabase> OpenArchiveDb(const std::string &SecFileName);
// The same, for a tool that only reads: a SQLite file is opened read-only.
std::unique_ptr<TDatabase> OpenArchiveDbToRead(const std::string &SecFileName);

// From a signal handler: asks the server to cancel what runs on every open
// PostgreSQL connection of the process (each fails with the server's
// answer), and bounds every wait for a server from then on to a few
// seconds, after which the connection is closed.
void CancelAllFromSignal() noexcept;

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
