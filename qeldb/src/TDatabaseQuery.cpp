// Queries and the row cursor. The cursor's length is the count reported by
// the count statement, not the end of the result.
#include "qeldb.hxx"
#include "LiteText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace {

// atoi's reading of a count, clamped to the 32 bits the cursor works with.
std::int32_t CountFromText(const char *Text)
{
  // Null arrives when the count column is SQL NULL on SQLite, and reading it would crash strtoll.
  if (!Text)
    return 0;
  errno = 0;
  long long Value = std::strtoll(Text, nullptr, 10);
  // strtoll stops at its own limits on overflow, so a number too long even for 64 bits still ends
  // up clamped here: "3000000000" gives 2147483647. Text without leading digits gives 0.
  if (Value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (Value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(Value);
}

} // namespace

void TDatabase::MakeCountSql(std::string Sql)
{
  // The upper-case copy serves only the search. It has the same length as Sql, so a position found
  // in it fits the original, whose case must survive in names and literals.
  std::string SqlU = Sql;
  for (char &c : SqlU)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 32-bit arithmetic on purpose: without a FROM the position wraps round to 4.
  std::uint32_t FromPos = static_cast<std::uint32_t>(SqlU.find("FROM"));
  // Steps over FROM and the one character after it. In "SELECT a FROM  t" FROM is at 9, so this
  // gives 14; the loop skips the second blank and the table starts at 15.
  FromPos += 5;
  while (FromPos < SqlU.size() && SqlU[FromPos] == ' ')
    ++FromPos;
  const std::uint32_t TablePos = FromPos;
  // substr throws std::out_of_range if the position is past the end, as with a statement that ends
  // right at FROM. DoSql calls this outside its try block, so the exception reaches the caller.
  const std::string TableAndConditions = Sql.substr(TablePos);
  CountSql = "SELECT count (*) FROM " + TableAndConditions;
}

void TDatabase::DoSql(std::string Sql)
{
  // Zero also makes HasCurrentRow refuse the previous query's row, which stays in ThisRow until
  // the next GetRow.
  CurrentRow = 0;
  MakeCountSql(Sql);

  if (DbTypeNo == 1 && PgSql) {
    try {
      PgRes = PgSql->exec(CountSql, "");
      SqlRow = PgRes.begin();
      TotalRows = PgRes.empty() || PgRes.columns() == 0 ? 0 : CountFromText(PgRes[0][0].c_str());
      // Replaces the count result, so TotalRows must have been read from it by now.
      PgRes = PgSql->exec(Sql, "");
      PgColumns = static_cast<std::int32_t>(PgRes.columns());
      Columns = PgColumns;
    } catch (const std::exception &Error) {
      std::cerr << Error.what() << std::endl;
      // The transaction is aborted; leave nothing behind that GetRow could walk.
      PgRes = pqxx::result();
      SqlRow = pqxx::const_result_iterator();
    }
  } else if (DbTypeNo == 2 && LiteDb && LiteRc == 0) {
    sqlite3_finalize(Statement);
    Statement = nullptr;
    if (sqlite3_prepare_v2(LiteDb, CountSql.c_str(), LiteTextLength(CountSql), &Statement, nullptr) == SQLITE_OK) {
      const bool Counted = Statement && sqlite3_step(Statement) == SQLITE_ROW;
      TotalRows = Counted ? CountFromText(reinterpret_cast<const char *>(sqlite3_column_text(Statement, 0)))
                          : 0;
      // The count text belongs to the statement, so it is converted before this call frees it.
      sqlite3_finalize(Statement);
      Statement = nullptr;
    }
    // Only prepared here: GetRow runs the query, one step for each row.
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
}

int TDatabase::GetTotalRows() { return TotalRows; }

int TDatabase::GetColumns() { return Columns; }

std::vector<std::string> TDatabase::GetRow()
{
  ThisRow.clear();
  // With TotalRows 3 and three rows, calls at 0, 1 and 2 return them; the call at 3 still passes,
  // finds no row and lets SQLite's statement be finalized. An empty vector tells the caller there
  // is no row.
  if ((DbTypeNo != 1 && DbTypeNo != 2) || CurrentRow > TotalRows)
    return ThisRow;

  if (DbTypeNo == 1) {
    if (CurrentRow >= 0 && static_cast<pqxx::result::size_type>(CurrentRow) < PgRes.size()) {
      SqlRow = PgRes.begin() + CurrentRow;
      const int Fields = std::min<int>(Columns, static_cast<int>(PgRes.columns()));
      for (int i = 0; i < Fields; ++i)
        ThisRow.emplace_back(SqlRow[i].c_str(), SqlRow[i].size());
    }
  } else if (Statement) {
    if (sqlite3_step(Statement) == SQLITE_ROW) {
      const int Fields = std::min(Columns, sqlite3_column_count(Statement));
      for (int i = 0; i < Fields; ++i) {
        const unsigned char *Text = sqlite3_column_text(Statement, i);
        // SQL NULL comes as a null pointer, from which a std::string must not be built; it becomes
        // an empty field.
        ThisRow.emplace_back(Text ? reinterpret_cast<const char *>(Text) : "");
      }
    } else {
      // The rows are done (or the step failed): stepping on would start the query again.
      sqlite3_finalize(Statement);
      Statement = nullptr;
    }
  }
  if (CurrentRow < std::numeric_limits<std::int32_t>::max())
    ++CurrentRow;
  return ThisRow;
}

bool TDatabase::HasCurrentRow() const { return CurrentRow > 0 && !ThisRow.empty(); }

std::string TDatabase::GetField(std::string Name)
{
  if (!HasCurrentRow())
    return std::string();
  // pqxx throws for a column name the result lacks, while the SQLite branch returns an empty
  // string.
  if (DbTypeNo == 1)
    return (*SqlRow)[Name].as<std::string>();
  if (DbTypeNo == 2) {
    for (std::size_t k = 0; k < ColNames.size(); ++k)
      if (ColNames[k] == Name)
        return k < ThisRow.size() ? ThisRow[k] : std::string();
  }
  return std::string();
}

void TDatabase::ShowRow()
{
  // Both bounds are needed: after DoSql, Columns already describes the new query while ThisRow may
  // still hold a shorter old row.
  for (int i = 0; i < Columns && static_cast<std::size_t>(i) < ThisRow.size(); ++i)
    std::cout << i << "  " << ThisRow[i] << '\n';
  std::cout << std::endl;
}
