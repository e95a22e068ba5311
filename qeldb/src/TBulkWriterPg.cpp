// Bulk rows on PostgreSQL: the records by one COPY ... FROM STDIN, the day row
// by an INSERT, both in the day's transaction. Each record is
// one line of COPY's text format written here: arrays in the array input
// syntax, then every field escaped by COPY's rules. The lines go out through
// libpqxx's table writer, the one way libpqxx 6.4 takes a line as it is
// (deprecated there in favour of its stream, which formats and escapes field
// by field through temporary strings: a sixth more of the client's time).
#include "BulkBackend.h"
#include "qeldb.hxx"

#include <pqxx/tablewriter>

namespace {

// A text[] value: every element quoted, so that empty texts, the word NULL,
// blanks at either end, braces and commas all stay texts; inside the quotes
// only " and \ are special.
void AppendTextArray(std::string &Out, const std::vector<std::string> &Values)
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

void AppendIntArray(std::string &Out, const std::vector<int> &Values)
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

// COPY names every column, so a record without a page file has to say what a
// default run leaves to the table. Refuse a table whose defaults say otherwise.
void CheckPgBulkTables(pqxx::transaction_base &Work)
{
  const pqxx::result Defaults = Work.exec(
      "SELECT a.attname, pg_get_expr(d.adbin, d.adrelid) FROM pg_attribute a "
      "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
      "WHERE a.attrelid = " + Work.quote(std::string(RecordTable)) + "::regclass "
      "AND a.attname IN ('fastpages', 'fastpagesofst') AND NOT a.attisdropped");
  bool FastPagesFalse = false, OffsetsWithout = false;
  for (const auto &Row : Defaults) {
    const std::string Name = Row[0].c_str();
    if (Name == "fastpages")
      FastPagesFalse = !Row[1].is_null() && std::string(Row[1].c_str()) == "false";
    else
      OffsetsWithout = Row[1].is_null();
  }
  if (!FastPagesFalse || !OffsetsWithout)
    throw std::string("Bulk writing needs kr_mainindex.fastpages to default to false and "
                      "kr_mainindex.fastpagesofst to have no default");
}

namespace {

// The transactions are begun and ended here, by statement, so that the end
// of one day and the start of the next take one round trip together: a day
// costs three waits for the server (start and end of its COPY, then its day
// row, COMMIT and the next BEGIN) instead of five.
class TBulkPg final : public TBulkWriter::TBackend {
public:
  explicit TBulkPg(pqxx::connection &Con) : Session(Con) {}

  ~TBulkPg() override
  {
    try {
      RollbackDay();
    } catch (...) {
      // A transaction left open ends with the session; the failure was told.
    }
  }

  void BeginDay(const std::string &SystemId, const std::string &IndexDate) override
  {
    if (!InTransaction) {
      Session.exec("BEGIN");
      InTransaction = true;
    }
    Open = true;
    this->SystemId = SystemId;
    this->IndexDate = IndexDate;
    Records = 0;
#include <pqxx/internal/ignore-deprecated-pre.hxx>
    Copy = std::make_unique<pqxx::tablewriter>(Session, RecordTable, RecordColumns.begin(), RecordColumns.end());
#include <pqxx/internal/ignore-deprecated-post.hxx>
  }

  void AddRecord(const TRecordRow &Record) override
  {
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
    } else {
      Line += "\tf\t\\N";
    }
    Copy->write_raw_line(Line);
    ++Records;
  }

  long long CommitDay() override
  {
    Copy->complete();
    Copy.reset();
    // Should the INSERT or the COMMIT fail, nothing after it runs and the
    // day's transaction is rolled back by RollbackDay.
    Session.exec(DayRowSql(SystemId, IndexDate) + "; COMMIT; BEGIN");
    Open = false;
    return Records;
  }

  void RollbackDay() override
  {
    Open = false;
    // Closing the writer ends the COPY; the rollback then throws it away.
    Copy.reset();
    if (InTransaction) {
      InTransaction = false;
      Session.exec("ROLLBACK");
    }
  }

  bool DayOpen() const override { return Open; }

  std::string QueryValue(const std::string &Sql) override
  {
    const pqxx::result Result = Session.exec(Sql);
    if (Result.empty() || Result.columns() == 0 || Result[0][0].is_null())
      return std::string();
    return Result[0][0].c_str();
  }

private:
  pqxx::nontransaction Session;
  bool InTransaction = false;
  bool Open = false;
  std::unique_ptr<pqxx::tablewriter> Copy;
  std::string SystemId, IndexDate;
  long long Records = 0;
  std::string Refs, Line; // reused for every record
};

} // namespace

std::unique_ptr<TBulkWriter::TBackend> MakePgBulkBackend(pqxx::connection &Con)
{
  return std::make_unique<TBulkPg>(Con);
}
