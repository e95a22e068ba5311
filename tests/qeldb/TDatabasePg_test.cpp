// TDatabase on the test PostgreSQL server: one transaction per object.
#include <gtest/gtest.h>

#include <stdexcept>

#include "capture.h"
#include "process.h"
#include "databases.h"
#include "index_fixture.h"
#include "qeldb"

namespace {

using testkit::StreamCapture;

// The rows differ in their date, so each insert adds one of its own and a count tells how many
// were stored.
const char *const insertDay[] = {
    "INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210101') ;",
    "INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210102') ;",
    "INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210103') ;",
};

class TDatabasePg : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Has to come first: without a test server SetUp stops here and db_ stays null, so pg() may be
    // used only once SetUp has completed.
    QEL_REQUIRE_POSTGRES();
    db_ = std::make_unique<testkit::PgScratchDb>();
  }
  testkit::PgScratchDb &pg() { return *db_; }

private:
  std::unique_ptr<testkit::PgScratchDb> db_;
};

TEST_F(TDatabasePg, StatementsAreStoredWhenTheObjectIsDestroyed)
{
  // Held by pointer so that the destruction can be placed between the two counts.
  TDatabase *db = new TDatabase(pg().secfile());
  ASSERT_TRUE(db->IsOpen());
  EXPECT_EQ(db->GetDbTypeNo(), 1);
  for (const char *sql : insertDay)
    db->ExecSql(sql);
  // The scratch database's count does not see the rows yet, because the object's transaction is
  // still open.
  EXPECT_EQ(pg().count("kr_mainindex_def"), 0);
  delete db;
  EXPECT_EQ(pg().count("kr_mainindex_def"), 3);
}

TEST_F(TDatabasePg, AnExitWithoutDestructionStoresNothing)
{
  // Static because the lambda captures nothing and can still reach a variable of static storage.
  static std::string secfile;
  secfile = pg().secfile();
  auto runAndLeave = [](void *) {
    // Not deleted before the child leaves. The destructor is what commits, so the server drops the
    // open transaction when the connection ends.
    TDatabase *db = new TDatabase(secfile);
    for (const char *sql : insertDay)
      db->ExecSql(sql);
    return 0;
  };
  EXPECT_EQ(testkit::runInChild(false, runAndLeave, nullptr), 0);
  EXPECT_EQ(pg().count("kr_mainindex_def"), 0);
}

TEST_F(TDatabasePg, AFailingStatementLosesTheWholeTransaction)
{
  StreamCapture err(std::cerr);
  {
    TDatabase db(pg().secfile());
    db.ExecSql(insertDay[0]);
    EXPECT_THROW(db.ExecSql("INSERT INTO no_such_table VALUES (1)"), std::exception);
    // The statement is valid, but after an error PostgreSQL refuses everything else in the same
    // transaction. The first insert is lost with it, hence the count of 0.
    EXPECT_THROW(db.ExecSql(insertDay[1]), std::exception);
  }
  EXPECT_EQ(pg().count("kr_mainindex_def"), 0);
}

TEST_F(TDatabasePg, CommitEndsTheTransaction)
{
  {
    TDatabase db(pg().secfile());
    db.ExecSql(insertDay[0]);
    db.Commit();
    EXPECT_EQ(pg().count("kr_mainindex_def"), 1);
    // Commit does not start a new transaction, so a later statement throws and the stored count
    // stays at 1.
    EXPECT_THROW(db.ExecSql(insertDay[1]), std::exception);
  }
  EXPECT_EQ(pg().count("kr_mainindex_def"), 1);
}

TEST_F(TDatabasePg, FailingFinalCommitIsReportedAndTheDestructorCompletes)
{
  // A deferred constraint is checked at commit and not at the insert. Both equal rows are
  // therefore accepted, and the failure first shows inside the destructor, which must report it
  // without letting an exception out.
  pg().exec("CREATE TABLE once (k integer UNIQUE DEFERRABLE INITIALLY DEFERRED)");
  StreamCapture err(std::cerr);
  {
    TDatabase db(pg().secfile());
    db.ExecSql("INSERT INTO once VALUES (1)");
    db.ExecSql("INSERT INTO once VALUES (1)");
  }
  EXPECT_NE(err.text().find("once"), std::string::npos) << err.text();
  EXPECT_EQ(pg().count("once"), 0);
}

TEST_F(TDatabasePg, ConnectionFailureLeavesAnObjectThatRunsNothing)
{
  testkit::TempDir dir;
  testkit::PgScratchDb::Login login = pg().login();
  // Everything else in the login is valid, so the database name alone makes the connection fail.
  login.dbName = "no_such_db";
  fixture::writeFile(dir / "secfile", pg().secfileText(login));
  StreamCapture out(std::cout), err(std::cerr);
  TDatabase db(dir / "secfile");
  EXPECT_FALSE(db.IsOpen());
  // A failed PostgreSQL connection is told on stderr, whereas a failed SQLite open is told on
  // stdout.
  EXPECT_EQ(out.text(), "");
  EXPECT_NE(err.text().find("no_such_db"), std::string::npos) << err.text();
  EXPECT_THROW(db.ExecSql(insertDay[0]), std::runtime_error);
  db.Commit();
  db.DoSql("SELECT * FROM kr_mainindex_def");
  EXPECT_TRUE(db.GetRow().empty());
}

TEST_F(TDatabasePg, WrongPasswordIsRefused)
{
  testkit::TempDir dir;
  testkit::PgScratchDb::Login login = pg().login();
  // Appending makes the password differ from the right one whatever that is.
  login.password += "-wrong";
  fixture::writeFile(dir / "secfile", pg().secfileText(login));
  StreamCapture err(std::cerr);
  TDatabase db(dir / "secfile");
  EXPECT_FALSE(db.IsOpen());
  EXPECT_NE(err.text().find("password authentication failed"), std::string::npos) << err.text();
}

} // namespace
