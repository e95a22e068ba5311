// Bulk rows on SQLite: one transaction per day and prepared INSERTs with
// bound values, each prepared once and reused for every record. A record
// statement exists per number of references and per page file or none, so
// that its column list and json_array(?, ...) match what a default run writes.
#include "BulkBackend.h"
#include "Shared.h"
#include "qeldb.hxx"

#include <stdexcept>

namespace {

std::string RecordSql(std::size_t RefCount, bool HasPageFile)
{
  std::string Sql = RecordRowSqlHead(HasPageFile) + "?,?,?,?,?,?,?,json_array(";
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
    DayStatement = Prepare(std::string("INSERT INTO ") + DayTable + " (" + DayColumnList() + ") VALUES (?,?)");
  }

  // IMMEDIATE takes the write lock now, before anything of the day is read,
  // waiting (busy timeout) rather than failing half-way when another writer
  // holds it: one writer at a time holds the database, and with it every day.
  void LockDay(const std::string &, const std::string &) override
  {
    LiteBeginDayLock(LiteDb);
    Locked = true;
  }

  void BeginDay(const std::string &SystemId, const std::string &IndexDate) override
  {
    if (!Locked)
      LockDay(SystemId, IndexDate);
    Begun = true;
    this->IndexDate = IndexDate;
    Records = 0;
    BindText(DayStatement.get(), 1, SystemId);
    BindText(DayStatement.get(), 2, IndexDate);
    // A day whose day row is refused is not stored: its records would be
    // stored without it, and a later --skip-loaded could not tell the day.
    Step(DayStatement.get(), "day row", RefusalEndsTheDay);
  }

  void AddRecord(const TRecordFields &Record) override
  {
    sqlite3_stmt *Statement = RecordStatement(Record.Refs.size(), Record.HasPageFile);
    BindText(Statement, 1, IndexDate);
    int Column = 2;
    for (int Value : RecordIntegers(Record))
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

  long long CommitDay(bool) override
  {
    const int Rc = sqlite3_exec(LiteDb, "COMMIT", nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK) {
      const std::string Failure = LiteFailure(LiteDb, Rc, "COMMIT");
      RollbackDay();
      throw std::runtime_error(Failure);
    }
    Locked = Begun = false;
    sqlite3_wal_checkpoint(LiteDb, nullptr);
    return Records;
  }

  void RollbackDay() override
  {
    // SQLite may already have rolled back after a failed COMMIT.
    if (!sqlite3_get_autocommit(LiteDb))
      sqlite3_exec(LiteDb, "ROLLBACK", nullptr, nullptr, nullptr);
    Locked = Begun = false;
  }

  bool DayOpen() const override { return Locked; }
  bool DayBegun() const override { return Begun; }

  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) override
  {
    RecordKeys().ReadRecords(IndexDate, Row);
  }

  std::string KeyOf(const TRecordFields &Record) override { return RecordKeys().KeyOf(Record); }

  void DeleteDate(const std::string &SystemId, const std::string &IndexDate) override
  {
    const LiteStatement Days = Prepare(std::string("DELETE FROM ") + DayTable + " WHERE systemid = ? AND indexdate = ?");
    BindText(Days.get(), 1, SystemId);
    BindText(Days.get(), 2, IndexDate);
    Step(Days.get(), "deleting the date's day rows", RefusalEndsTheDay);
    const LiteStatement Records = Prepare(std::string("DELETE FROM ") + RecordTable + " WHERE indexdate = ?");
    BindText(Records.get(), 1, IndexDate);
    Step(Records.get(), "deleting the date's records", RefusalEndsTheDay);
  }

  long long EndDayOfDate() override
  {
    Begun = false;
    return Records;
  }

  std::string QueryValue(const std::string &Sql) override { return LiteQueryValue(LiteDb, Sql); }

private:
  LiteStatement Prepare(const std::string &Sql)
  {
    sqlite3_stmt *Statement = nullptr;
    const int Rc = sqlite3_prepare_v3(LiteDb, Sql.c_str(), LiteTextLength(Sql), SQLITE_PREPARE_PERSISTENT,
                                      &Statement, nullptr);
    LiteStatement Held(Statement);
    if (Rc != SQLITE_OK)
      throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
    return Held;
  }

  sqlite3_stmt *RecordStatement(std::size_t RefCount, bool HasPageFile)
  {
    const std::size_t Slot = 2 * RefCount + (HasPageFile ? 1 : 0);
    if (Slot >= RecordStatements.size())
      RecordStatements.resize(Slot + 1);
    if (!RecordStatements[Slot])
      RecordStatements[Slot] = Prepare(RecordSql(RefCount, HasPageFile));
    return RecordStatements[Slot].get();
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

  enum Refusal { RefusedRowLeftOut, RefusalEndsTheDay };

  // True when the row was stored. A record row refused by a constraint is
  // left out quietly, as a default run's statement is; anything else ends the day.
  bool Step(sqlite3_stmt *Statement, const char *What, Refusal OnRefusal = RefusedRowLeftOut)
  {
    const int Rc = sqlite3_step(Statement);
    if (Rc == SQLITE_DONE || ((Rc & 0xff) == SQLITE_CONSTRAINT && OnRefusal == RefusedRowLeftOut)) {
      sqlite3_reset(Statement);
      return Rc == SQLITE_DONE;
    }
    const std::string Failure = LiteFailure(LiteDb, Rc, What);
    sqlite3_reset(Statement);
    if ((Rc & 0xff) == SQLITE_CONSTRAINT)
      throw TValuesRefused(Failure);
    throw std::runtime_error(Failure);
  }

  // Made when first asked for: a writer that never compares never needs it.
  TLiteRecordKeys &RecordKeys()
  {
    if (!Keys)
      Keys = std::make_unique<TLiteRecordKeys>(LiteDb);
    return *Keys;
  }

  sqlite3 *LiteDb;
  std::unique_ptr<TLiteRecordKeys> Keys;
  LiteStatement DayStatement;
  std::vector<LiteStatement> RecordStatements;
  bool Locked = false, Begun = false;
  std::string IndexDate;
  std::string Offsets;
  long long Records = 0;
};

} // namespace

std::unique_ptr<TBulkWriter::TBackend> MakeLiteBulkBackend(sqlite3 *LiteDb)
{
  return std::make_unique<TBulkLite>(LiteDb);
}
