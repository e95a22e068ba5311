// Reading the index tables back for a comparison. PostgreSQL: each date's
// records by one COPY ... TO STDOUT in the binary format, whose bytes for a
// row are what the bulk import writes for it (PgBinaryRecordFields), so the
// key is the row as the server sends it. SQLite: a prepared SELECT, each
// value as the text SQLite gives for it, and the references of a record
// made into JSON by SQLite's own json_array, as the import stores them.
#include "TArchiveReader.hxx"
#include "BulkBackend.h"
#include "PgBinaryCopy.h"
#include "PgServerReason.h"
#include "ServerWatch.h"
#include "Shared.h"
#include "qeldb.hxx"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <libpq-fe.h>

namespace {

// The record columns after the date, in the order of the key.
std::string FieldList() { return RecordColumnList(true).substr(std::string("indexdate, ").size()); }

// SystemValue: the system id as a literal, or a parameter's place.
std::string DayDatesSql(const std::string &SystemValue)
{
  // A date is listed once however many day rows the system has for it.
  return std::string("SELECT DISTINCT indexdate FROM ") + DayTable + " WHERE systemid = " + SystemValue +
         " ORDER BY indexdate";
}

} // namespace

namespace {

// Reads four bytes, most significant first, whatever the host's own order. They are taken as
// unsigned, since a signed 0xff would spill ones into the higher bytes. 00 00 01 02 gives 258.
std::uint32_t Big32(const char *At)
{
  const auto *Bytes = reinterpret_cast<const unsigned char *>(At);
  return (std::uint32_t(Bytes[0]) << 24) | (std::uint32_t(Bytes[1]) << 16) | (std::uint32_t(Bytes[2]) << 8) |
         std::uint32_t(Bytes[3]);
}

// Takes over Result, which may be null, and leaves the connection ready for its next command
// before it throws.
[[noreturn]] void RefusedCopy(PGconn *Raw, PGresult *Result)
{
  std::string Message = Result ? PQresultErrorMessage(Result) : "";
  if (Result)
    PQclear(Result);
  // libpq takes no new command until PQgetResult has returned null, so what remains is drained
  // even after a failure.
  while (PGresult *More = PQgetResult(Raw))
    PQclear(More);
  if (Message.empty())
    Message = PQerrorMessage(Raw);
  // The exception's type tells callers a lost session from a refused statement.
  if (PQstatus(Raw) != CONNECTION_OK)
    throw pqxx::broken_connection(Message.substr(0, Message.find('\n')));
  throw pqxx::sql_error(Message);
}

} // namespace

// The rows come as the server sends them, each handed on as soon as it is
// whole: no more than one message of them is held at a time.
void PgCopyOutRows(pqxx::connection_base &Con, const std::string &Sql, const std::function<void(std::string &&)> &Row)
{
  PGconn *Raw = PgRawConnection(Con);
  PGresult *Started = PQexec(Raw, Sql.c_str());
  if (!Started || PQresultStatus(Started) != PGRES_COPY_OUT)
    RefusedCopy(Raw, Started);
  PQclear(Started);
  std::string Pending;
  bool HeaderRead = false, Ended = false;
  for (;;) {
    char *Data = nullptr;
    // Waits for a whole message: a positive length is data, -1 the end of the COPY, and anything
    // lower a failure. Data is allocated by libpq and is freed before Row runs, so an exception
    // from Row cannot leak it.
    const int Length = PQgetCopyData(Raw, &Data, 0);
    if (Length == -1)
      break;
    if (Length < 0)
      RefusedCopy(Raw, nullptr);
    Pending.append(Data, static_cast<std::size_t>(Length));
    PQfreemem(Data);
    std::size_t At = 0;
    if (!HeaderRead) {
      // Signature, flags, and the header extension's length and bytes.
      if (Pending.size() < 19)
        continue;
      // The fixed part is 19 bytes: 11 of signature, 4 of flags and 4 of the extension's length,
      // which starts at byte 15. With no extension the first row starts at byte 19.
      const std::size_t Header = 19 + Big32(&Pending[15]);
      if (Pending.size() < Header)
        continue;
      At = Header;
      HeaderRead = true;
    }
    while (!Ended && Pending.size() - At >= 2) {
      // Each row starts with its number of fields as a signed 16-bit number; -1 there is the
      // trailer that closes the data.
      const auto Fields = static_cast<std::int16_t>((static_cast<unsigned char>(Pending[At]) << 8) |
                                                    static_cast<unsigned char>(Pending[At + 1]));
      if (Fields == -1) {
        Ended = true;
        At += 2;
        break;
      }
      std::size_t End = At + 2;
      bool Whole = true;
      // Only the lengths are read, to find where the row ends. For two fields, one of 4 bytes and
      // one NULL, with At at 0, End goes from 2 to 6, 10 and 14, and the key is the 12 bytes from
      // byte 2.
      for (int Field = 0; Field < Fields && Whole; ++Field) {
        if (Pending.size() - End < 4) {
          Whole = false;
          break;
        }
        const auto Bytes = static_cast<std::int32_t>(Big32(&Pending[End]));
        End += 4;
        // A NULL has length -1 and an empty value length 0. Neither has bytes after it, but the
        // length itself stays in the key, so the two remain different.
        if (Bytes > 0) {
          if (Pending.size() - End < static_cast<std::size_t>(Bytes))
            Whole = false;
          else
            End += static_cast<std::size_t>(Bytes);
        }
      }
      // At still points to the start of the unfinished row, so its bytes stay in Pending and the
      // row is scanned afresh once more data has come.
      if (!Whole)
        break;
      // The key leaves out the two bytes of the field count. Rows are handed on before the COPY is
      // known to have ended well, so a caller must discard what it received when this function
      // throws.
      Row(Pending.substr(At + 2, End - At - 2));
      At = End;
    }
    Pending.erase(0, At);
  }
  // The end of the data does not yet mean success: an error the server met while sending rows
  // arrives as this result.
  PGresult *Done = PQgetResult(Raw);
  if (!Done || PQresultStatus(Done) != PGRES_COMMAND_OK)
    RefusedCopy(Raw, Done);
  PQclear(Done);
  while (PGresult *More = PQgetResult(Raw))
    PQclear(More);
  // Complete data has its trailer and nothing behind it. Bytes after the trailer are never
  // consumed, so they are still in Pending here.
  if (!Ended || !Pending.empty())
    throw std::runtime_error("The rows of a COPY came back cut short");
}

// COPY takes no parameters, so the date is written in as a literal. The rows come in no set order,
// and the date is left out of them because it is the same in each.
std::string PgRecordsOfDateSql(const std::string &IndexDate)
{
  return "COPY (SELECT " + FieldList() + " FROM " + RecordTable + " WHERE indexdate = " + SqlText(IndexDate) +
         ") TO STDOUT (FORMAT binary)";
}

class TArchiveReader::TBackend {
public:
  virtual ~TBackend() = default;
  virtual void BeginRead() = 0;
  virtual void EndRead() noexcept = 0;
  virtual std::string QueryValue(const std::string &Sql) = 0;
  virtual void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) = 0;
  virtual std::string KeyOf(const TRecordFields &Record) = 0;
  virtual std::vector<std::string> DayDates(const std::string &SystemId) = 0;
};

namespace {

class TReadPg final : public TArchiveReader::TBackend {
public:
  TReadPg(pqxx::connection &Con, TPgPageDefaults Defaults) : Session(Con), Defaults(std::move(Defaults)) {}
  ~TReadPg() override { EndRead(); }

  void BeginRead() override
  {
    Call("the start of a transaction", [&] { Session.exec(std::string("BEGIN; ") + PgReadOnlySettingsSql()); });
    InTransaction = true;
  }

  void EndRead() noexcept override
  {
    if (!InTransaction)
      return;
    // Cleared before the ROLLBACK is tried, so that the destructor does not send it again after a
    // failure.
    InTransaction = false;
    try {
      Call("the end of a transaction", [&] { Session.exec("ROLLBACK"); });
    } catch (...) {
      // Nothing was written; the transaction ends with the session at the latest.
    }
  }

  std::string QueryValue(const std::string &Sql) override
  {
    const pqxx::result Result = Call("the query", [&] { return Session.exec(Sql); });
    // No row, no column and NULL all become the empty text.
    if (Result.empty() || Result.columns() == 0 || Result[0][0].is_null())
      return std::string();
    return Result[0][0].c_str();
  }

  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) override
  {
    const std::string Sql = PgRecordsOfDateSql(IndexDate);
    Call("reading the date's rows", [&] { PgCopyOutRows(Session.conn(), Sql, Row); });
  }

  std::string KeyOf(const TRecordFields &Record) override { return PgBinaryRecordFields(Record, Defaults); }

  std::vector<std::string> DayDates(const std::string &SystemId) override
  {
    const pqxx::result Result = Call("the query", [&] { return Session.exec(DayDatesSql(SqlText(SystemId))); });
    std::vector<std::string> Dates;
    for (const auto &Date : Result)
      Dates.push_back(Date[0].c_str());
    return Dates;
  }

private:
  template <typename TheCall> auto Call(const char *What, TheCall &&Run) -> decltype(Run())
  {
    return Watched(Session.conn(), What, Run);
  }

  // Opens no transaction by itself, which leaves BEGIN and ROLLBACK to the methods above. It
  // occupies the connection's one transaction slot for as long as the backend lives.
  pqxx::nontransaction Session;
  const TPgPageDefaults Defaults;
  bool InTransaction = false;
};

// In the database's own transaction: queries through it, the records by
// the same COPY on its connection, which the transaction leaves idle
// between its statements.
class TReadPgOwn final : public TArchiveReader::TBackend {
public:
  TReadPgOwn(pqxx::work &Work, TPgPageDefaults Defaults) : Work(Work), Defaults(std::move(Defaults)) {}
  void BeginRead() override {}
  void EndRead() noexcept override {}

  std::string QueryValue(const std::string &Sql) override
  {
    const pqxx::result Result = Watched(Work.conn(), "the query", [&] { return Work.exec(Sql); });
    if (Result.empty() || Result.columns() == 0 || Result[0][0].is_null())
      return std::string();
    return Result[0][0].c_str();
  }

  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) override
  {
    const std::string Sql = PgRecordsOfDateSql(IndexDate);
    Watched(Work.conn(), "reading the date's rows", [&] { PgCopyOutRows(Work.conn(), Sql, Row); });
  }

  std::string KeyOf(const TRecordFields &Record) override { return PgBinaryRecordFields(Record, Defaults); }

  std::vector<std::string> DayDates(const std::string &SystemId) override
  {
    const pqxx::result Result =
        Watched(Work.conn(), "the query", [&] { return Work.exec(DayDatesSql(SqlText(SystemId))); });
    std::vector<std::string> Dates;
    for (const auto &Date : Result)
      Dates.push_back(Date[0].c_str());
    return Dates;
  }

private:
  pqxx::work &Work;
  const TPgPageDefaults Defaults;
};

// A value's part of a key: its text with its length in front, or a mark for NULL.
void AppendValue(std::string &Key, const char *Text, int Bytes)
{
  // A length starts with a digit, so this byte cannot be mistaken for one, and NULL differs from
  // an empty text, which gives "0:". The lengths also keep neighbours apart: "1" and "23" give
  // "1:12:23", "12" and "3" give "2:121:3".
  if (!Text) {
    Key += '\xff';
    return;
  }
  Key += std::to_string(Bytes);
  Key += ':';
  Key.append(Text, static_cast<std::size_t>(Bytes));
}

void AppendValue(std::string &Key, const std::string &Text)
{
  AppendValue(Key, Text.data(), static_cast<int>(Text.size()));
}

} // namespace

// SQLite: each value as the text SQLite gives for it, a record's references
// made into JSON by SQLite's own json_array, as the import stores them.
TLiteRecordKeys::TLiteRecordKeys(sqlite3 *LiteDb) : LiteDb(LiteDb)
{
  Records = Prepare("SELECT " + FieldList() + " FROM " + RecordTable + " WHERE indexdate = ?");
  // What a record without a page file stores: the columns' defaults.
  FastPagesDefault = ColumnDefault("fastpages");
  OffsetsDefault = ColumnDefault("fastpagesofst");
}

void TLiteRecordKeys::ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row)
{
  sqlite3_stmt *Query = Records.get();
  // An earlier read that ended by an exception from Row left the statement half stepped, and
  // SQLite refuses to bind to it until it is reset.
  sqlite3_reset(Query);
  sqlite3_bind_text(Query, 1, IndexDate.data(), static_cast<int>(IndexDate.size()), SQLITE_TRANSIENT);
  int Rc;
  while ((Rc = sqlite3_step(Query)) == SQLITE_ROW) {
    std::string Key;
    for (int Column = 0; Column < sqlite3_column_count(Query); ++Column) {
      // The text is asked for before its length, because that call converts the value and the
      // length must be that of the converted text. An integer 12 thus becomes "12", as KeyOf
      // writes it.
      const auto *Text = reinterpret_cast<const char *>(sqlite3_column_text(Query, Column));
      AppendValue(Key, Text, sqlite3_column_bytes(Query, Column));
    }
    Row(std::move(Key));
  }
  // Resetting ends the statement's read at once; Rc still holds how the last step ended.
  sqlite3_reset(Query);
  if (Rc != SQLITE_DONE)
    throw std::runtime_error(LiteFailure(LiteDb, Rc, "reading the date's rows"));
}

std::string TLiteRecordKeys::KeyOf(const TRecordFields &Record)
{
  std::string Key;
  for (int Value : RecordIntegers(Record))
    AppendValue(Key, std::to_string(Value));
  AppendValue(Key, RefsJson(Record.Refs));
  if (Record.HasPageFile) {
    AppendValue(Key, "TRUE");
    AppendValue(Key, JsonIntArray(Record.PageOffsets));
  } else {
    Key += FastPagesDefault;
    Key += OffsetsDefault;
  }
  return Key;
}

LiteStatement TLiteRecordKeys::Prepare(const std::string &Sql)
{
  sqlite3_stmt *Statement = nullptr;
  const int Rc = sqlite3_prepare_v2(LiteDb, Sql.c_str(), LiteTextLength(Sql), &Statement, nullptr);
  LiteStatement Held(Statement);
  if (Rc != SQLITE_OK)
    throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
  return Held;
}

// The key part of a column's default, evaluated as SQLite evaluates it.
std::string TLiteRecordKeys::ColumnDefault(const std::string &Column)
{
  // SQLite keeps a default as the text of an SQL expression, with its quotes if it has any.
  // Selecting that expression gives the stored value: the default 'x' is read as three characters
  // and becomes the key part "1:x".
  const LiteStatement Definition = Prepare(std::string("SELECT dflt_value FROM pragma_table_info('") + RecordTable +
                                           "') WHERE name = '" + Column + "'");
  std::string Key;
  // A column without a default, or one the table does not have, counts as NULL.
  if (sqlite3_step(Definition.get()) != SQLITE_ROW || sqlite3_column_type(Definition.get(), 0) == SQLITE_NULL) {
    AppendValue(Key, nullptr, 0);
    return Key;
  }
  const LiteStatement Value =
      Prepare(std::string("SELECT ") + reinterpret_cast<const char *>(sqlite3_column_text(Definition.get(), 0)));
  if (sqlite3_step(Value.get()) != SQLITE_ROW)
    throw std::runtime_error(LiteFailure(LiteDb, sqlite3_errcode(LiteDb), "the default of " + Column));
  AppendValue(Key, reinterpret_cast<const char *>(sqlite3_column_text(Value.get(), 0)),
              sqlite3_column_bytes(Value.get(), 0));
  return Key;
}

std::string TLiteRecordKeys::RefsJson(TValueList<std::string> Refs)
{
  if (Refs.size() >= JsonStatements.size())
    JsonStatements.resize(Refs.size() + 1);
  LiteStatement &Statement = JsonStatements[Refs.size()];
  if (!Statement) {
    std::string Sql = "SELECT json_array(";
    for (std::size_t i = 0; i < Refs.size(); ++i)
      Sql += i ? ",?" : "?";
    Statement = Prepare(Sql + ")");
  }
  for (std::size_t i = 0; i < Refs.size(); ++i)
    sqlite3_bind_text(Statement.get(), static_cast<int>(i + 1), Refs[i].data(), static_cast<int>(Refs[i].size()),
                      SQLITE_STATIC);
  const int Rc = sqlite3_step(Statement.get());
  std::string Json;
  if (Rc == SQLITE_ROW)
    Json.assign(reinterpret_cast<const char *>(sqlite3_column_text(Statement.get(), 0)),
                static_cast<std::size_t>(sqlite3_column_bytes(Statement.get(), 0)));
  sqlite3_reset(Statement.get());
  if (Rc != SQLITE_ROW)
    throw std::runtime_error(LiteFailure(LiteDb, Rc, "json_array"));
  return Json;
}

namespace {

class TReadLite final : public TArchiveReader::TBackend {
public:
  explicit TReadLite(sqlite3 *LiteDb) : LiteDb(LiteDb), Keys(LiteDb) {}
  ~TReadLite() override { EndRead(); }

  void BeginRead() override
  {
    // A plain BEGIN takes no lock yet. The first read fixes the snapshot, which then holds until
    // EndRead.
    Exec("BEGIN");
    InTransaction = true;
  }

  void EndRead() noexcept override
  {
    // SQLite may have ended the transaction itself after an error; autocommit is then on again and
    // a ROLLBACK would fail.
    if (InTransaction && !sqlite3_get_autocommit(LiteDb))
      sqlite3_exec(LiteDb, "ROLLBACK", nullptr, nullptr, nullptr);
    InTransaction = false;
  }

  std::string QueryValue(const std::string &Sql) override { return LiteQueryValue(LiteDb, Sql); }

  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) override
  {
    Keys.ReadRecords(IndexDate, Row);
  }

  std::string KeyOf(const TRecordFields &Record) override { return Keys.KeyOf(Record); }

  std::vector<std::string> DayDates(const std::string &SystemId) override
  {
    const LiteStatement Query = Prepare(DayDatesSql("?"));
    sqlite3_bind_text(Query.get(), 1, SystemId.data(), static_cast<int>(SystemId.size()), SQLITE_TRANSIENT);
    std::vector<std::string> Dates;
    int Rc;
    while ((Rc = sqlite3_step(Query.get())) == SQLITE_ROW) {
      const auto *Text = reinterpret_cast<const char *>(sqlite3_column_text(Query.get(), 0));
      Dates.emplace_back(Text ? Text : "");
    }
    // Dates gathered before a failure are not returned, so a caller never takes part of the list
    // for the whole.
    if (Rc != SQLITE_DONE)
      throw std::runtime_error(LiteFailure(LiteDb, Rc, "reading the system's dates"));
    return Dates;
  }

private:
  LiteStatement Prepare(const std::string &Sql)
  {
    sqlite3_stmt *Statement = nullptr;
    const int Rc = sqlite3_prepare_v2(LiteDb, Sql.c_str(), LiteTextLength(Sql), &Statement, nullptr);
    LiteStatement Held(Statement);
    if (Rc != SQLITE_OK)
      throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
    return Held;
  }

  void Exec(const char *Sql)
  {
    const int Rc = sqlite3_exec(LiteDb, Sql, nullptr, nullptr, nullptr);
    if (Rc != SQLITE_OK)
      throw std::runtime_error(LiteFailure(LiteDb, Rc, Sql));
  }

  sqlite3 *LiteDb;
  TLiteRecordKeys Keys;
  bool InTransaction = false;
};

} // namespace

// Takes the connection over from Db until the destructor hands it back. Db must outlive the reader
// and run no statements of its own meanwhile.
TArchiveReader::TArchiveReader(TDatabase &Db) : Db(Db)
{
  if (!Db.IsOpen())
    throw std::string("Reading the archive needs an open database");
  if (Db.DbTypeNo == DbTypePg) {
    pqxx::connection &Con = *Db.PgCon;
    // Read through Db's own transaction while it still exists. When the columns do not fit, the
    // exception leaves before anything of Db has been changed.
    TPgPageDefaults Defaults = Watched(Con, "the table's definition", [&] { return ReadPgPageDefaults(*Db.PgSql); });
    if (!Defaults.Binary)
      throw std::string("The columns of ") + RecordTable +
          " are not of the types whose rows can be compared (text, integer, text[], boolean, integer[], "
          "with constant defaults)";
    // A connection runs one transaction at a time; the reader's are read-only.
    Watched(Con, "the rollback", [&] { delete Db.PgSql; });
    // Deleting the transaction rolled back whatever Db had not committed, so changes to be kept
    // must be committed before a reader is made.
    Db.PgSql = nullptr;
    Db.NeedsCommit = false;
    pBackend = std::make_unique<TReadPg>(Con, std::move(Defaults));
  } else {
    // A query still half read would hold its older snapshot, and the reader would then see that
    // one.
    FinalizeLite(Db.Statement);
    pBackend = std::make_unique<TReadLite>(Db.LiteDb);
  }
}

TArchiveReader::TArchiveReader(TDatabase &Db, TInOwnTransaction) : Db(Db), TookOver(false)
{
  if (!Db.IsOpen())
    throw std::string("Reading the archive needs an open database");
  if (Db.DbTypeNo == DbTypePg) {
    if (!Db.PgSql)
      throw std::string("Reading the archive in the database's transaction needs one");
    TPgPageDefaults Defaults =
        Watched(*Db.PgCon, "the table's definition", [&] { return ReadPgPageDefaults(*Db.PgSql); });
    if (!Defaults.Binary)
      throw std::string("The columns of ") + RecordTable +
          " are not of the types whose rows can be compared (text, integer, text[], boolean, integer[], "
          "with constant defaults)";
    pBackend = std::make_unique<TReadPgOwn>(*Db.PgSql, std::move(Defaults));
  } else {
    FinalizeLite(Db.Statement);
    pBackend = std::make_unique<TReadLite>(Db.LiteDb);
  }
}

TArchiveReader::~TArchiveReader()
{
  pBackend.reset();
  if (TookOver && Db.DbTypeNo == DbTypePg && Db.PgCon && Db.PgCon->is_open() && !Db.PgSql) {
    try {
      Db.PgBegin();
    } catch (...) {
      // The connection is gone; the database's next statement says so.
    }
  }
}

void TArchiveReader::ReadHeldDates(TDatabase &Db, const std::string &SystemId,
                                   const std::function<void(std::string &&, const THeldRows &)> &Date)
{
  if (!Db.IsOpen())
    throw std::string("Reading the archive needs an open database");
  const std::string Sql = HeldDatesSql(SystemId);
  auto Count = [](const char *Text) { return Text ? ParseCount(Text).value_or(0) : 0; };
  if (Db.DbTypeNo == DbTypePg) {
    pqxx::connection &Con = *Db.PgCon;
    const pqxx::result Result = Watched(Con, "reading what is held", [&] {
      if (Db.PgSql)
        return Db.PgSql->exec(Sql);
      pqxx::nontransaction Session(Con);
      return Session.exec(Sql);
    });
    for (const auto &Row : Result)
      Date(Row[0].c_str(), THeldRows{Count(Row[1].c_str()), Count(Row[2].c_str()), Count(Row[3].c_str())});
    return;
  }
  FinalizeLite(Db.Statement);
  sqlite3_stmt *Statement = nullptr;
  int Rc = sqlite3_prepare_v2(Db.LiteDb, Sql.c_str(), LiteTextLength(Sql), &Statement, nullptr);
  const LiteStatement Query(Statement);
  if (Rc != SQLITE_OK)
    throw std::runtime_error(LiteFailure(Db.LiteDb, Rc, "reading what is held"));
  auto Text = [&](int Column) { return reinterpret_cast<const char *>(sqlite3_column_text(Statement, Column)); };
  while ((Rc = sqlite3_step(Statement)) == SQLITE_ROW) {
    const char *IndexDate = Text(0);
    Date(IndexDate ? IndexDate : "", THeldRows{Count(Text(1)), Count(Text(2)), Count(Text(3))});
  }
  if (Rc != SQLITE_DONE)
    throw std::runtime_error(LiteFailure(Db.LiteDb, Rc, "reading what is held"));
}

void TArchiveReader::BeginRead() { pBackend->BeginRead(); }

// Does nothing when no read has begun, in either backend.
void TArchiveReader::EndRead() { pBackend->EndRead(); }

// Between BeginRead and EndRead the count belongs to the same snapshot as the rows.
std::optional<long long> TArchiveReader::CountRows(const std::string &CountSql)
{
  return ParseCount(pBackend->QueryValue(CountSql));
}

void TArchiveReader::ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row)
{
  pBackend->ReadRecords(IndexDate, Row);
}

std::string TArchiveReader::KeyOf(const TRecordFields &Record) { return pBackend->KeyOf(Record); }

std::vector<std::string> TArchiveReader::DayDates(const std::string &SystemId) { return pBackend->DayDates(SystemId); }
