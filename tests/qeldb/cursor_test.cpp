// DoSql and the row cursor on both backends, and the count statement rules.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "capture.h"
#include "databases.h"
#include "qeldb"

// Gives the tests access to TDatabase members that are not called directly here. It stands outside
// the unnamed namespace, so other code can name it.
struct TDatabaseProbe {
  static std::string countSql(TDatabase &db, const std::string &sql)
  {
    // The result is left in CountSql and not returned, so it has to be read afterwards.
    db.MakeCountSql(sql);
    return db.CountSql;
  }
  static void showRow(TDatabase &db) { db.ShowRow(); }
};

namespace {

using testkit::StreamCapture;
using Row = std::vector<std::string>;

TEST(MakeCountSql, ReplacesEverythingBeforeTheTables)
{
  // The kept text starts five characters after the start of the first "from" in either case, with
  // leading whitespace skipped. In "SELECT FROMAGE FROM t" the match is at index 7, so the text
  // from index 12 is kept, "GE FROM t". Without a match the text from index 4 on is kept, which
  // makes "CT 1" of "SELECT 1".
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT a, b FROM t WHERE c = 3", "SELECT count (*) FROM t WHERE c = 3"},
      {"select a from Tab where b = 1", "SELECT count (*) FROM Tab where b = 1"},
      {"SELECT a FROM   t", "SELECT count (*) FROM t"},
      {"SELECT a FROM\nt", "SELECT count (*) FROM t"},
      {"SELECT a FROM\t t", "SELECT count (*) FROM t"},
      {"SELECT FROMAGE FROM t", "SELECT count (*) FROM GE FROM t"},
      {"SELECT 1", "SELECT count (*) FROM CT 1"},
      {"SELECT a FROM ", "SELECT count (*) FROM "},
      {"SELECT DISTINCT a FROM t ORDER BY a", "SELECT count (*) FROM t ORDER BY a"},
      {"FROMx", "SELECT count (*) FROM "},
  };
  testkit::TempDir dir;
  std::string secfile = dir / "secfile";
  FILE *f = fopen(secfile.c_str(), "w");
  // The keyword selects no backend, so the object builds count statements without a database.
  fputs("none x x x none\n", f);
  fclose(f);
  TDatabase db(secfile);
  for (const auto &[query, count] : cases)
    EXPECT_EQ(TDatabaseProbe::countSql(db, query), count) << query;
  // Here the start lies beyond the end of the text. "SELECT a FROM" has 13 characters and would
  // start at 14, while the same text with a trailing space has 14 and gives an empty rest.
  for (const char *tooShort : {"SELECT a FROM", "abc", "", "FROM"})
    EXPECT_THROW(TDatabaseProbe::countSql(db, tooShort), std::out_of_range) << tooShort;
}

class Cursor : public testkit::BackendTest {
protected:
  void SetUp() override
  {
    BackendTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the code below would use a database that was not set up.
    if (IsSkipped() || HasFatalFailure())
      return;
    db().exec("CREATE TABLE t (a integer, b text)");
    db().exec("INSERT INTO t VALUES (1,'one'),(2,'two'),(3,NULL),(4,'four'),(5,'five'),"
              "(6,'six'),(7,'seven'),(8,'eight'),(9,'nine'),(10,'ten')");
  }
  std::string secfile() const { return db().secfile(); }
};

TEST_P(Cursor, WalksTheRowsThenGivesEmptyRows)
{
  TDatabase db(secfile());
  EXPECT_EQ(db.GetTotalRows(), 0);
  EXPECT_EQ(db.GetColumns(), 0);
  // No ORDER BY: it would stay in the count statement, which PostgreSQL refuses.
  db.DoSql("SELECT a, b FROM t WHERE a <= 3");
  EXPECT_EQ(db.GetTotalRows(), 3);
  EXPECT_EQ(db.GetColumns(), 2);
  EXPECT_EQ(db.GetField("a"), "");   // no row fetched yet
  EXPECT_EQ(db.GetRow(), (Row{"1", "one"}));
  EXPECT_EQ(db.GetField("b"), "one");
  EXPECT_EQ(db.GetRow(), (Row{"2", "two"}));
  // A NULL comes out of GetRow as an empty string, so it cannot be told from empty text.
  EXPECT_EQ(db.GetRow(), (Row{"3", ""}));
  EXPECT_EQ(db.GetRow(), Row{});
  EXPECT_EQ(db.GetField("a"), "");
  EXPECT_EQ(db.GetRow(), Row{});

  db.DoSql("SELECT a FROM t WHERE a > 100");
  EXPECT_EQ(db.GetTotalRows(), 0);
  EXPECT_EQ(db.GetRow(), Row{});
}

TEST_P(Cursor, CountIgnoresLimitAndDistinctButTheCursorStopsAtTheRealRows)
{
  TDatabase db(secfile());
  // The count statement becomes "SELECT count (*) FROM t LIMIT 2". The limit then applies to the
  // single count row, so the total is 10 though the query yields 2 rows.
  db.DoSql("SELECT a FROM t LIMIT 2");
  EXPECT_EQ(db.GetTotalRows(), 10);
  EXPECT_EQ(db.GetRow().size(), 1u);
  EXPECT_EQ(db.GetRow().size(), 1u);
  // Two rows plus twelve calls go past the total of 10, so neither the real end nor the counted
  // one starts the query over.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(db.GetRow(), Row{}) << "call " << i;

  // DISTINCT stands before FROM and is dropped from the count: the query has two values, 0 and 1,
  // but all 10 rows are counted.
  db.DoSql("SELECT DISTINCT a % 2 FROM t");
  EXPECT_EQ(db.GetTotalRows(), 10);
}

TEST_P(Cursor, HugeCountsAreClampedToThirtyTwoBits)
{
  TDatabase db(secfile());
  // The count statement yields two rows, a count of 0 and 5000000000. The descending order puts
  // the large one first, where it is taken as the total and clamped.
  db.DoSql("SELECT a FROM t WHERE a < 0 UNION ALL SELECT 5000000000 ORDER BY 1 DESC");
  EXPECT_EQ(db.GetTotalRows(), INT_MAX);
}

TEST_P(Cursor, ExecSqlEndsTheQueryWithoutRunningItsStatementAgain)
{
  TDatabase db(secfile());
  db.DoSql("SELECT a FROM t WHERE a < 3");
  EXPECT_EQ(db.GetRow(), Row{"1"});
  db.ExecSql("INSERT INTO t VALUES (11, 'eleven')");
  const std::size_t rowsAfterInsert = pg() ? 1u : 0u; // PostgreSQL holds its result in memory
  EXPECT_EQ(db.GetRow().size(), rowsAfterInsert);
  // Stepping a finished SQLite statement again can start it over, so several calls check that no
  // row comes back.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(db.GetRow(), Row{});
  db.DoSql("SELECT a FROM t WHERE a = 11");
  EXPECT_EQ(db.GetTotalRows(), 1);
}

TEST_P(Cursor, ShowRowPrintsIndexAndValue)
{
  TDatabase db(secfile());
  db.DoSql("SELECT b, a FROM t WHERE a = 7");
  db.GetRow();
  StreamCapture out(std::cout);
  TDatabaseProbe::showRow(db);
  // The index follows the order of the select list, so b comes before a, and a blank line closes
  // the row.
  EXPECT_EQ(out.text(), "0  seven\n1  7\n\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, Cursor, ::testing::Values("sqlite", "pgsql"));

TEST(CursorLite, FieldsAreFoundByExactName)
{
  testkit::SqliteFile file;
  file.exec("CREATE TABLE t (Name text); INSERT INTO t VALUES ('x')");
  TDatabase db(file.secfile());
  db.DoSql("SELECT Name FROM t");
  db.GetRow();
  EXPECT_EQ(db.GetField("Name"), "x");
  // SQL ignores the case of column names but GetField does not. On SQLite an unknown name gives an
  // empty string, while on PostgreSQL it throws.
  EXPECT_EQ(db.GetField("name"), "");
  EXPECT_EQ(db.GetField("other"), "");
}

TEST(CursorLite, QueryThatCannotBePreparedIsToldAndYieldsNoRows)
{
  testkit::SqliteFile file;
  file.exec("CREATE TABLE t (a integer); INSERT INTO t VALUES (1),(2)");
  TDatabase db(file.secfile());
  StreamCapture out(std::cout);
  // The count statement made from this, "SELECT count (*) FROM t", is valid. The single error line
  // therefore belongs to the query itself.
  db.DoSql("SELECT nope FROM t");
  EXPECT_EQ(out.text(), "Sqlite error. Error: 1 Sql: SELECT nope FROM t\n");
  EXPECT_EQ(db.GetRow(), Row{});
}

TEST(CursorLite, CountThatCannotBePreparedLeavesTheBound)
{
  testkit::SqliteFile file;
  file.exec("CREATE TABLE t (FROMAGE text); INSERT INTO t VALUES ('brie'),('comte')");
  TDatabase db(file.secfile());
  StreamCapture out(std::cout);
  // FROM is first found inside FROMAGE, so the count statement "SELECT count (*) FROM GE FROM t"
  // cannot be prepared. The total stays 0 without a message, yet one row is still delivered before
  // the cursor stops.
  db.DoSql("SELECT FROMAGE FROM t");
  EXPECT_EQ(db.GetTotalRows(), 0);
  EXPECT_EQ(db.GetRow(), Row{"brie"});
  EXPECT_EQ(db.GetRow(), Row{});
  EXPECT_EQ(out.text(), "");
}

TEST(CursorPg, FailedCountReportsAndLeavesNothingToWalk)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("CREATE TABLE t (a integer); INSERT INTO t VALUES (1),(2)");
  TDatabase db(pg.secfile());
  db.DoSql("SELECT a FROM t");
  EXPECT_EQ(db.GetRow(), Row{"1"});
  StreamCapture err(std::cerr);
  // ORDER BY a stays in the count statement, and PostgreSQL refuses to order an aggregate by an
  // ungrouped column. The total of 2 checked below is the one left from the query before.
  db.DoSql("SELECT a FROM t ORDER BY a");
  EXPECT_NE(err.text().find("ERROR"), std::string::npos) << err.text();
  EXPECT_EQ(db.GetTotalRows(), 2);
  EXPECT_EQ(db.GetRow(), Row{});
  EXPECT_EQ(db.GetField("a"), "");
}

TEST(CursorPg, MissingColumnOrNullInGetFieldThrows)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("CREATE TABLE t (a integer, b text); INSERT INTO t VALUES (1, NULL)");
  TDatabase db(pg.secfile());
  db.DoSql("SELECT a, b FROM t");
  EXPECT_EQ(db.GetRow(), (Row{"1", ""}));
  EXPECT_EQ(db.GetField("a"), "1");
  // GetRow turned this NULL into an empty string, but GetField throws for the same value.
  EXPECT_THROW(db.GetField("b"), std::exception);
  EXPECT_THROW(db.GetField("zz"), std::exception);
}

} // namespace
