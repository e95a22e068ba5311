// Bulk rows on PostgreSQL: the records by one COPY ... FROM STDIN, the day row
// by an INSERT, both in the day's transaction. Each record is
// one line of COPY's text format written here: arrays in the array input
// syntax, then every field escaped by COPY's rules. The lines go out through
// libpqxx's table writer, the one way libpqxx 6.4 takes a line as it is
// (deprecated there in favour of its stream, which formats and escapes field
// by field through temporary strings: a sixth more of the client's time).
#include "BulkBackend.h"
#include "PgBinaryCopy.h"
#include "ServerWatch.h"
#include "Shared.h"
#include "qeldb.hxx"

#include <algorithm>

#include <pqxx/tablewriter>

namespace {

// A text[] value: every element quoted, so that empty texts, the word NULL,
// blanks at either end, braces and commas all stay texts; inside the quotes
// only " and \ are special.
void AppendTextArray(std::string &Out, TValueList<std::string> Values)
{
  Out += '{';
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i)
      Out += ',';
    Out += '"';
    for (char c : Values[i]) {
      if (c == '"' || c == '\\')
        Out += '\\';
      Out += c;
    }
    Out += '"';
  }
  Out += '}';
}

void AppendIntArray(std::string &Out, TValueList<int> Values)
{
  Out += '{';
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i)
      Out += ',';
    Out += std::to_string(Values[i]);
  }
  Out += '}';
}

// A field in COPY's text format: backslash, tab, line feed and carriage
// return would end or change the field. Byte by byte is safe because the
// session speaks the database's encoding, and no server encoding has a
// character whose bytes include one of these.
void AppendCopyText(std::string &Out, const std::string &Text)
{
  for (char c : Text) {
    switch (c) {
    case '\\': Out += "\\\\"; break;
    case '\t': Out += "\\t"; break;
    case '\n': Out += "\\n"; break;
    case '\r': Out += "\\r"; break;
    default: Out += c;
    }
  }
}

} // namespace

namespace {

// The types the binary format is written for, by column: text (or varchar)
// for the date, integer for the numbers, text[], boolean and integer[].
bool BinaryType(const std::string &Column, int Type)
{
  if (Column == "indexdate")
    return Type == 25 || Type == 1043;
  if (Column == "refs")
    return Type == 1009;
  if (Column == "fastpages")
    return Type == 16;
  if (Column == "fastpagesofst")
    return Type == 1007;
  return Type == 23;
}

// A constant default as the binary format writes it: fastpages "true" or
// "false", fastpagesofst "{1,2}"; false when it is none of these.
bool ParseDefault(const std::string &Column, const std::string &Text, TPgPageDefaults &Defaults)
{
  if (Column == "fastpages") {
    if (Text != "true" && Text != "false")
      return false;
    Defaults.FastPagesValue = Text == "true" ? 1 : 0;
    return true;
  }
  if (Text.size() < 2 || Text.front() != '{' || Text.back() != '}')
    return false;
  Defaults.OffsetsNull = false;
  std::size_t At = 1;
  while (At < Text.size() - 1) {
    std::size_t Used = 0;
    try {
      Defaults.OffsetsValue.push_back(std::stoi(Text.substr(At), &Used));
    } catch (const std::exception &) {
      return false;
    }
    At += Used;
    if (Text[At] == ',')
      ++At;
    else if (At != Text.size() - 1)
      return false;
  }
  return true;
}

} // namespace

// A default run's INSERT leaves fastpages and fastpagesofst out for a record
// that names no page file, so that the table's defaults fill them. COPY
// names its columns for every row: when both defaults are constants (or
// there are none, which stores NULL) their values are written into the rows;
// otherwise (anything but a constant, such as now() or nextval(); a domain's
// default; a column missing) such records go through a COPY that names only
// the other columns, the COPY changing with the kind of record.
TPgPageDefaults ReadPgPageDefaults(pqxx::transaction_base &Work)
{
  const pqxx::result Columns = Work.exec(
      "SELECT a.attname, a.atttypid::int, pg_get_expr(d.adbin, d.adrelid), t.typdefaultbin IS NOT NULL, "
      "d.adbin IS NOT NULL AND d.adbin::text NOT LIKE '{CONST %' "
      "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
      "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
      "WHERE a.attrelid = " + Work.quote(std::string(RecordTable)) + "::regclass "
      "AND a.attnum > 0 AND NOT a.attisdropped");
  TPgPageDefaults Defaults;
  int PageColumns = 0, BinaryColumns = 0;
  bool DefaultsParsed = true;
  for (const auto &Column : Columns) {
    const std::string Name = Column[0].c_str();
    if (std::find(RecordColumns.begin(), RecordColumns.end(), Name) == RecordColumns.end())
      continue;
    BinaryColumns += BinaryType(Name, Column[1].as<int>()) ? 1 : 0;
    if (Name != "fastpages" && Name != "fastpagesofst")
      continue;
    ++PageColumns;
    std::string &Text = Name == "fastpages" ? Defaults.FastPages : Defaults.Offsets;
    if (Column[2].is_null()) {
      if (Column[3].as<bool>())
        Defaults.Constant = false;
      Text = "\\N";
    } else if (Column[4].as<bool>()) {
      Defaults.Constant = false;
    } else {
      const pqxx::result Value = Work.exec("SELECT (" + std::string(Column[2].c_str()) + ")::text");
      Text.clear();
      if (Value[0][0].is_null()) {
        Text = "\\N";
      } else {
        AppendCopyText(Text, Value[0][0].c_str());
        DefaultsParsed = DefaultsParsed && ParseDefault(Name, Value[0][0].c_str(), Defaults);
      }
    }
  }
  Defaults.Constant = Defaults.Constant && PageColumns == 2;
  Defaults.Binary = Defaults.Constant && DefaultsParsed && BinaryColumns == static_cast<int>(RecordColumns.size());
  return Defaults;
}

namespace {

// The transactions are begun and ended here, by statement. Statements whose
// answer nothing waits for (the day's lock, the day row of a day without
// records) are not sent alone: they go out in front of the next statement
// that is, in the same message. A day with records costs four waits for the
// server (its BEGIN, its lock with the start of its COPY, the COPY's end, its
// day row with the COMMIT); days without records share a transaction and
// cost none of their own.
//
// The server reads a whole message before it runs any of it, in the
// session's settings of that moment: the settings every statement relies on
// (PgTransactionSettingsSql) therefore go in a message of their own, with the
// BEGIN, sent right before the first message of the transaction's
// statements, not when its first day is locked: days without records that
// wait for their commit wait in the client alone, and their transaction
// lives on the server only from that BEGIN to its COMMIT. No transaction is
// left open between days: a client held up between them (a slow reader of
// the trace) keeps no session idle in a transaction, and a pooler that
// hands sessions round by transaction can serve other clients meanwhile.
class TBulkPg final : public TBulkWriter::TBackend {
public:
  TBulkPg(pqxx::connection &Con, TPgPageDefaults Defaults) : Session(Con), Defaults(std::move(Defaults)) {}

  ~TBulkPg() override
  {
    try {
      RollbackDay();
    } catch (...) {
      // A transaction left open ends with the session; the failure was told.
    }
  }

  void LockDay(const std::string &SystemId, const std::string &IndexDate) override
  {
    Locked = true;
    Pending += PgDayLockSql(SystemId, IndexDate) + "; ";
    ++LocksHeld;
    Records = 0;
  }

  void BeginDay(const std::string &SystemId, const std::string &IndexDate) override
  {
    if (!Locked)
      LockDay(SystemId, IndexDate);
    Begun = true;
    this->SystemId = SystemId;
    this->IndexDate = IndexDate;
    Records = 0;
  }

  void AddRecord(const TRecordFields &Record) override
  {
    const bool AllColumns = Defaults.Constant || Record.HasPageFile;
    if ((!Copy && !BinaryCopy) || AllColumns != CopyHasAllColumns)
      StartCopy(AllColumns);
    if (BinaryCopy) {
      // Only a full piece waits for the server.
      BinaryCopy->AddRow(IndexDate, Record);
      if (BinaryCopy->Full())
        HandOver([&] { BinaryCopy->Send(); });
      ++Records;
      return;
    }
    Line.clear();
    AppendCopyText(Line, IndexDate);
    for (int Value : RecordIntegers(Record)) {
      Line += '\t';
      Line += std::to_string(Value);
    }
    Line += '\t';
    Refs.clear();
    AppendTextArray(Refs, Record.Refs);
    AppendCopyText(Line, Refs);
    if (Record.HasPageFile) {
      Line += "\tt\t";
      AppendIntArray(Line, Record.PageOffsets);
    } else if (AllColumns) {
      (Line += '\t') += Defaults.FastPages;
      (Line += '\t') += Defaults.Offsets;
    }
    HandOver([&] { Copy->write_raw_line(Line); });
    ++Records;
  }

  long long CommitDay(bool MayWait) override
  {
    EndCopy();
    Locked = Begun = false;
    // A day without records waits for the next commit, its day row sent with
    // the next message, unless the transaction holds enough locks already.
    if (MayWait && Records == 0 && LocksHeld < MaxDaysWaiting) {
      Pending += DayRowSql(SystemId, IndexDate) + "; ";
      ++Waiting;
      return 0;
    }
    Commit(Pending.empty() ? "the day's commit" : "the day's lock and commit", DayRowSql(SystemId, IndexDate) + "; ");
    return Records;
  }

  int DaysWaiting() const override { return Waiting; }

  // Commits the days waiting and ends the transaction: an idle writer holds
  // no lock and no transaction open.
  void CommitWaiting() override
  {
    if (Waiting > 0)
      Commit("the commit", "");
    else
      EndUnused();
  }

  // Nothing of the day was written. Its lock goes at once, unless days wait
  // in the transaction (then it goes with their commit): a transaction that
  // holds a day's lock never waits for another day's, except behind days
  // waiting to be committed, which only a run that stores every day has.
  void LeaveDay() override
  {
    if (Records > 0 || Copy || BinaryCopy) {
      RollbackDay();
      return;
    }
    Locked = Begun = false;
    if (Waiting == 0) {
      EndUnused();
    } else if (LocksHeld >= MaxDaysWaiting) {
      CommitWaiting();
    }
  }

  void RollbackDay() override
  {
    Locked = Begun = false;
    Waiting = LocksHeld = 0;
    // Closing the writer ends the COPY; the rollback then throws it away.
    Call("the rollback", [&] {
      BinaryCopy.reset();
      Copy.reset();
    });
    Pending.clear();
    if (InTransaction) {
      InTransaction = false;
      Call("the rollback", [&] { Session.exec("ROLLBACK"); });
    }
  }

  bool DayOpen() const override { return Locked; }
  bool DayBegun() const override { return Begun; }

  // A record row's columns, all of them or those but the page file's two.
  void StartCopy(bool AllColumns)
  {
    EndCopy();
    CopyHasAllColumns = AllColumns;
    if (Defaults.Binary) {
      Begin();
      // The statements waiting go out with the COPY's start.
      const char *What = Pending.empty() ? "the day's COPY" : "the day's lock and COPY";
      BinaryCopy = Call(What, [&] { return std::make_unique<TPgBinaryCopy>(Session.conn(), Defaults, Pending); });
      Pending.clear();
      return;
    }
    if (!Pending.empty())
      Exec("the day's lock", "");
    const auto Last = AllColumns ? RecordColumns.end() : RecordColumns.begin() + RecordColumnsWithoutPageFile;
#include <pqxx/internal/ignore-deprecated-pre.hxx>
    Copy = Call("the day's COPY", [&] {
      return std::make_unique<pqxx::tablewriter>(Session, RecordTable, RecordColumns.begin(), Last);
    });
#include <pqxx/internal/ignore-deprecated-post.hxx>
  }

  void EndCopy()
  {
    if (BinaryCopy)
      Call("the day's COPY", [&] { BinaryCopy->Complete(); });
    BinaryCopy.reset();
    if (Copy)
      Call("the day's COPY", [&] { Copy->complete(); });
    Copy.reset();
  }

  void ReadRecords(const std::string &IndexDate, const std::function<void(std::string &&)> &Row) override
  {
    if (!Pending.empty())
      Exec("the day's lock", "");
    Call("reading the date's rows", [&] { PgCopyOutRows(Session.conn(), PgRecordsOfDateSql(IndexDate), Row); });
  }

  std::string KeyOf(const TRecordFields &Record) override
  {
    if (!Defaults.Binary)
      throw std::string("The columns of ") + RecordTable +
          " are not of the types whose rows can be compared (text, integer, text[], boolean, integer[], "
          "with constant defaults)";
    return PgBinaryRecordFields(Record, Defaults);
  }

  // Goes out with the next statement, after the day's lock.
  void DeleteDate(const std::string &SystemId, const std::string &IndexDate) override
  {
    Pending += std::string("DELETE FROM ") + DayTable + " WHERE systemid = " + SqlText(SystemId) +
               " AND indexdate = " + SqlText(IndexDate) + "; DELETE FROM " + RecordTable +
               " WHERE indexdate = " + SqlText(IndexDate) + "; ";
  }

  long long EndDayOfDate() override
  {
    EndCopy();
    Begun = false;
    Pending += DayRowSql(SystemId, IndexDate) + "; ";
    return Records;
  }

  std::string QueryValue(const std::string &Sql) override
  {
    const pqxx::result Result = Exec(Pending.empty() ? "the query" : "the day's lock and query", Sql);
    if (Result.empty() || Result.columns() == 0 || Result[0][0].is_null())
      return std::string();
    return Result[0][0].c_str();
  }

private:
  // A call that waits for the server: bounded by the connection's watch, and
  // told in the server's own words when the server ended the connection.
  template <typename TheCall>
  auto Call(const char *What, TheCall &&Run) -> decltype(Run())
  {
    return Watched(Session.conn(), What, Run);
  }

  // Rows handed to libpq, which sends them when its buffer fills.
  template <typename TheCall>
  void HandOver(TheCall &&Run)
  {
    WatchedHandOver(Session.conn(), "the day's COPY", Run);
  }

  // A transaction open with the settings the statements rely on, in a
  // message right before the first of theirs: never earlier, so that no
  // session idles in a transaction while the client reads its days.
  void Begin()
  {
    if (InTransaction)
      return;
    Call("the start of a transaction", [&] { Session.exec(std::string("BEGIN; ") + PgTransactionSettingsSql()); });
    InTransaction = true;
  }

  // Sql after the statements waiting to go, in one message; the answer is
  // the last statement's. Should any of them fail, the server runs none
  // after it.
  pqxx::result Exec(const char *What, const std::string &Sql)
  {
    Begin();
    std::string Message = std::move(Pending);
    Pending.clear();
    Message += Sql;
    return Call(What, [&] { return Session.exec(Message); });
  }

  // Nothing of the transaction is kept: what waits to be sent (a lock) is
  // dropped, and a transaction the server has is rolled back.
  void EndUnused()
  {
    Pending.clear();
    LocksHeld = 0;
    if (!InTransaction)
      return;
    Call("the rollback", [&] { Session.exec("ROLLBACK"); });
    InTransaction = false;
  }

  // Sends Sql and the COMMIT of everything the transaction holds. Should a
  // statement or the COMMIT fail, nothing after it runs and the transaction
  // is rolled back by RollbackDay. A connection lost on the way leaves the
  // commit's outcome unknown: the server may have made it before the answer
  // was lost.
  void Commit(const char *What, const std::string &Sql)
  {
    // A transaction that cannot begin is no commit of unknown outcome.
    Begin();
    try {
      Exec(What, Sql + "COMMIT");
    } catch (const TClosedByWatch &) {
      Waiting = LocksHeld = 0;
      InTransaction = false;
      throw; // the commit never left the client
    } catch (const pqxx::broken_connection &Lost) {
      Waiting = LocksHeld = 0;
      InTransaction = false;
      throw pqxx::in_doubt_error(Lost.what());
    }
    Waiting = LocksHeld = 0;
    InTransaction = false;
  }

  pqxx::nontransaction Session;
  // Statements not sent yet, each ended by "; ".
  std::string Pending;
  // The server has a transaction of ours open, or may have after a failure.
  bool InTransaction = false;
  // Days without records whose rows wait in the transaction for its commit,
  // and the days locked in it. Each lock takes a place in the server's lock
  // table until the commit: a few dozen keep well inside it.
  static constexpr int MaxDaysWaiting = 64;
  int Waiting = 0, LocksHeld = 0;
  bool Locked = false, Begun = false;
  const TPgPageDefaults Defaults;
  std::unique_ptr<TPgBinaryCopy> BinaryCopy;
  std::unique_ptr<pqxx::tablewriter> Copy;
  bool CopyHasAllColumns = false;
  std::string SystemId, IndexDate;
  long long Records = 0;
  std::string Refs, Line; // reused for every record
};

} // namespace

std::unique_ptr<TBulkWriter::TBackend> MakePgBulkBackend(pqxx::connection &Con, TPgPageDefaults Defaults)
{
  return std::make_unique<TBulkPg>(Con, std::move(Defaults));
}
