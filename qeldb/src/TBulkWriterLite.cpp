// Bulk rows on SQLite: one transaction per day and prepared INSERTs with
// bound values, each prepared once and reused for every record. A record
// statement exists per number of references and per page file or none, so
// that its column list and json_array(?, ...) match what a default run writes.
#include "BulkBackend.h"
#include "qeldb.hxx"

#include <stdexcept>

namespace {

std::string LiteFailure(sqlite3 *LiteDb, int Rc, const std::string &What)
{
  return "SQLITE error: " + std::to_string(Rc) + " " + sqlite3_errmsg(LiteDb) + " - " + What;
}

std::string RecordSql(std::size_t RefCount, bool HasPageFile)
{
  std::string Sql = "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs";
  if (HasPageFile)
    Sql += ", fastpages, fastpagesofst";
  Sql += ") VALUES (?,?,?,?,?,?,?,json_array(";
  for (std::size_t i = 0; i < RefCount; ++i)
    Sql += i ? ",?" : "?";
  Sql += ")";
  if (HasPageFile)
    Sql += ",'TRUE',?";
  Sql += ")";
  return Sql;
}

class TBulkLite final : public TBulkWriter::TBackend {
public:
  explicit TBulkLite(sqlite3 *LiteDb) : LiteDb(LiteDb)
  {
    DayStatement = Prepare("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES (?,?)");
  }

  ~TBulkLite() override
  {
    sqlite3_finalize(DayStatement);
    for (sqlite3_stmt *Statement : RecordStatements)
      sqlite3_finalize(Statement);
  }

  void BeginDay(const std::string &SystemId, const std::string &IndexDate) override
  {
    // IMMEDIATE takes the write lock now, waiting (busy timeout) rather than
    // failing half-way when another writer holds it.
    Exec("BEGIN IMMEDIATE");
    Open = true;
    this->IndexDate = IndexDate;
    Records = 0;
    BindText(DayStatement, 1, SystemId);
    BindText(DayStatement, 2, IndexDate);
    Step(DayStatement, "day row");
  }

  void AddRecord(const TBulkRecord &Record) override
  {
    sqlite3_stmt *Statement = RecordStatement(Record.Refs.size(), Record.HasPageFile);
    BindText(Statement, 1, IndexDate);
    int Column = 2;
    for (int Value : {Record.Pages, Record.Volume, Record.FileNo, Record.Ofst, Record.LastOfst, Record.RecLen})
      sqlite3_bind_int64(Statement, Column++, Value);
    for (const std::string &Ref : Record.Refs)
      BindText(Statement, Column++, Ref);
    if (Record.HasPageFile) {
      Offsets = JsonIntArray(Record.PageOffsets);
      BindText(Statement, Column, Offsets);
    }
    if (Step(Statement, "record row"))
      ++Records;
  }

  long long CommitDay() override
  {
    const int Rc = sqlite3_exec(LiteDb, "COMMIT", nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK) {
      const std::string Failure = LiteFailure(LiteDb, Rc, "COMMIT");
      RollbackDay();
      throw std::runtime_error(Failure);
    }
    Open = false;
    sqlite3_wal_checkpoint(LiteDb, nullptr);
    return Records;
  }

  void RollbackDay() override
  {
    // SQLite may already have rolled back after a failed COMMIT.
    if (!sqlite3_get_autocommit(LiteDb))
      sqlite3_exec(LiteDb, "ROLLBACK", nullptr, nullptr, nullptr);
    Open = false;
  }

  bool DayOpen() const override { return Open; }

private:
  sqlite3_stmt *Prepare(const std::string &Sql)
  {
    sqlite3_stmt *Statement = nullptr;
    const int Rc = sqlite3_prepare_v3(LiteDb, Sql.c_str(), static_cast<int>(Sql.size()) + 1,
                                      SQLITE_PREPARE_PERSISTENT, &Statement, nullptr);
    if (Rc != SQLITE_OK) {
      sqlite3_finalize(Statement);
      throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
    }
    return Statement;
  }

  sqlite3_stmt *RecordStatement(std::size_t RefCount, bool HasPageFile)
  {
    const std::size_t Slot = 2 * RefCount + (HasPageFile ? 1 : 0);
    if (Slot >= RecordStatements.size())
      RecordStatements.resize(Slot + 1, nullptr);
    if (!RecordStatements[Slot])
      RecordStatements[Slot] = Prepare(RecordSql(RefCount, HasPageFile));
    return RecordStatements[Slot];
  }

  // The text stays alive and unchanged until the statement has stepped.
  static void BindText(sqlite3_stmt *Statement, int Column, const std::string &Text)
  {
    sqlite3_bind_text(Statement, Column, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC);
  }

  void Exec(const char *Sql)
  {
    const int Rc = sqlite3_exec(LiteDb, Sql, nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK)
      throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
  }

  // True when the row was stored. A row refused by a constraint is left out
  // quietly, as a default run's statement is; anything else ends the day.
  bool Step(sqlite3_stmt *Statement, const char *What)
  {
    const int Rc = sqlite3_step(Statement);
    if (Rc == SQLITE_DONE || (Rc & 0xff) == SQLITE_CONSTRAINT) {
      sqlite3_reset(Statement);
      return Rc == SQLITE_DONE;
    }
    const std::string Failure = LiteFailure(LiteDb, Rc, What);
    sqlite3_reset(Statement);
    throw std::runtime_error(Failure);
  }

  sqlite3 *LiteDb;
  sqlite3_stmt *DayStatement = nullptr;
  std::vector<sqlite3_stmt *> RecordStatements;
  bool Open = false;
  std::string IndexDate;
  std::string Offsets;
  long long Records = 0;
};

} // namespace

std::unique_ptr<TBulkWriter::TBackend> MakeLiteBulkBackend(sqlite3 *LiteDb)
{
  return std::make_unique<TBulkLite>(LiteDb);
}
