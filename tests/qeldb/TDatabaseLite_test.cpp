// TDatabase on real SQLite files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

#include "capture.h"
#include "databases.h"
#include "index_fixture.h"
#include "qeldb"

namespace {

using testkit::StreamCapture;

// The secfile is well formed but names a file that does not exist. A plain sqlite3_open would
// create it, so the last check shows that the failed open leaves nothing behind. After such an
// open ExecSql throws, while Commit, DoSql and GetRow return without any effect.
TEST(TDatabaseLite, MissingFileIsReportedAndNeverCreated)
{
  testkit::TempDir dir;
  const std::string dbPath = dir / "absent.db";
  fixture::writeFile(dir / "secfile", testkit::liteSecfileText(dbPath));
  StreamCapture out(std::cout);
  TDatabase db(dir / "secfile");
  const std::string message = "database does not exist or is corrupt -  " + dbPath + " ";
  // The message is printed twice, first alone and then behind the "Sqlite problem" prefix. It ends
  // in a space, so both lines carry one before the newline.
  EXPECT_EQ(out.text(), message + "\nSqlite problem, " + message + "\n");
  // The type number comes from the keyword in the secfile, so it is set even though the open
  // failed.
  EXPECT_EQ(db.GetDbTypeNo(), 2);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_THROW(db.ExecSql("INSERT INTO qel_user VALUES ('a','b','c')"), std::runtime_error);
  db.Commit();
  db.DoSql("SELECT * FROM qel_user");
  EXPECT_TRUE(db.GetRow().empty());
  EXPECT_FALSE(std::filesystem::exists(dbPath));
}

TEST(TDatabaseLite, FileThatSqliteCannotOpenIsReported)
{
  testkit::TempDir dir;
  // A directory exists as a path, so this is not the missing-file case: the open itself fails and
  // the text is SQLite's own.
  fixture::makeDirs(dir / "a-directory");
  fixture::writeFile(dir / "secfile", testkit::liteSecfileText(dir / "a-directory"));
  StreamCapture out(std::cout);
  TDatabase db(dir / "secfile");
  EXPECT_EQ(out.text(), "Sqlite problem, unable to open database file\n");
  EXPECT_FALSE(db.IsOpen());
}

TEST(TDatabaseLite, EachStatementIsDurableWhenExecSqlReturns)
{
  testkit::SqliteFile file;
  TDatabase db(file.secfile());
  ASSERT_TRUE(db.IsOpen());
  db.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210105') ;");
  // Counted with db still alive and no Commit called, so the insert must have committed by itself.
  // On PostgreSQL the rows would appear only at Commit or destruction.
  EXPECT_EQ(file.count("kr_mainindex_def"), 1);
  db.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210106') ;");
  EXPECT_EQ(file.query("SELECT indexdate FROM kr_mainindex_def ORDER BY 1"),
            (testkit::Rows{{"20210105"}, {"20210106"}}));
}

// A cursor read to its length, which for a count is the count itself (0, 1
// or more rows asked for), holds no read of the file: another connection
// commits at once.
TEST(TDatabaseLite, ACursorReadToItsLengthHoldsNoRead)
{
  testkit::SqliteFile file;
  TDatabase db(file.secfile());
  ASSERT_TRUE(db.IsOpen());
  db.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210105') ;");
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(file.path().c_str(), &other), SQLITE_OK);
  // 20210101 matches no row and gives a count of 0; 20210105 matches the inserted row and gives 1.
  // Either way the count query yields exactly one result row.
  for (const char *date : {"20210101", "20210105"}) {
    SCOPED_TRACE(date);
    db.DoSql(std::string("SELECT count(*) FROM kr_mainindex_def WHERE indexdate = '") + date + "'");
    EXPECT_EQ(db.GetRow().size(), 1u);
    EXPECT_TRUE(db.GetRow().empty());
    // No busy timeout: a read still held would refuse the commit at once.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO kr_mainindex_def (systemid, indexdate) "
                                  "VALUES ('OTHER', '20210107'); DELETE FROM kr_mainindex_def WHERE systemid = "
                                  "'OTHER'; COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    // Needed if the batch stopped halfway, because a transaction left open would spoil the round
    // for the next date. After a successful COMMIT there is nothing to roll back and the resulting
    // error is ignored.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(other);
}

TEST(TDatabaseLite, FailedStatementsAreToldAndTheNextOneRuns)
{
  testkit::SqliteFile file;
  StreamCapture out(std::cout);
  TDatabase db(file.secfile());
  db.ExecSql("INSERT INTO qel_user VALUES ('ann','x','Ann')");
  db.ExecSql("INSERT INTO qel_user VALUES ('ann','y','Dup')");        // unique key: silent
  db.ExecSql("INSERT INTO qel_user VALUE ('bob')");                   // syntax error
  // abs() of the smallest 64-bit integer has no 64-bit result, so this statement prepares without
  // error and fails when it is stepped.
  db.ExecSql("INSERT INTO qel_user VALUES ('big', abs(-9223372036854775807 - 1), 'x')"); // fails while running
  db.ExecSql("INSERT INTO qel_user VALUES ('cid','z','Cid')");
  // The duplicate key is missing from the output, while the syntax error and the runtime error
  // both show SQLite's general error code 1.
  EXPECT_EQ(out.text(),
            "SQLITE error: 1 Statement - INSERT INTO qel_user VALUE ('bob')\n"
            "SQLITE error: 1 Statement - INSERT INTO qel_user VALUES ('big', abs(-9223372036854775807 - 1), 'x')\n");
  EXPECT_EQ(file.query("SELECT username, realname FROM qel_user ORDER BY 1"),
            (testkit::Rows{{"ann", "Ann"}, {"cid", "Cid"}}));
}

TEST(TDatabaseLite, WaitsForAnotherWriterInsteadOfDroppingTheStatement)
{
  testkit::SqliteFile file;
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(file.path().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock before TDatabase opens the file, and the thread keeps it
  // for about 300 ms. A statement that gave up at once would lose the row 'second'.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO qel_user VALUES ('first','p','F');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  std::thread releaser([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  StreamCapture out(std::cout);
  {
    TDatabase db(file.secfile());
    db.ExecSql("INSERT INTO qel_user VALUES ('second','p','S')");
  }
  // The thread still uses the connection until it ends, so the join has to come before
  // sqlite3_close.
  releaser.join();
  sqlite3_close(other);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(file.count("qel_user"), 2);
}

TEST(TDatabaseNoBackend, KeywordsWithoutBackendDoNothing)
{
  testkit::SqliteFile file;
  for (const char *type : {"pgsqlpq", "nothing"}) {
    // The secfile still names a real database file, so the final count of 0 shows that the keyword
    // alone decides whether anything is written.
    fixture::writeFile(file.secfile(), file.path() + " x x x " + type + "\n");
    StreamCapture out(std::cout), err(std::cerr);
    {
      TDatabase db(file.secfile());
      EXPECT_FALSE(db.IsOpen());
      // Does not throw here, unlike ExecSql on an object whose backend failed to open.
      db.ExecSql("INSERT INTO qel_user VALUES ('a','b','c')");
      db.Commit();
      db.DoSql("SELECT * FROM qel_user");
      EXPECT_TRUE(db.GetRow().empty());
      EXPECT_EQ(db.GetField("username"), "");
      // The count statement is built even without a backend, and this text ends right after FROM,
      // which is too short for it.
      EXPECT_THROW(db.DoSql("SELECT a FROM"), std::out_of_range);
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(file.count("qel_user"), 0);
  }
}

} // namespace
