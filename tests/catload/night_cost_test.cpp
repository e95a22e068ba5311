// A night costs what is new: the days held whole when a --skip-loaded run
// begins are judged from one read of what the archive holds, and skipped
// without a lock or a transaction of their own. So another session that
// holds every lock a run of the system could take (on SQLite the database's
// write lock) keeps a night that finds nothing new waiting for nothing, in
// every mode that skips days; a day that is new is still stored under its
// lock once it is let go.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <IndexTables.hxx>
#include <pqxx/pqxx>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// Days of one day file, and a date of two.
void writeTree(const std::string &root)
{
  fixture::writeDayIndex(root, "202101", "05.idx", {}, {archive::record(1), archive::record(2)});
  fixture::writeDayIndex(root, "202101", "06.idx", {}, {});
  fixture::writeDayIndex(root, "202101", "7.idxa", {}, {archive::record(3)});
  fixture::writeDayIndex(root, "202101", "7.idxb", {}, {archive::record(4), archive::record(5)});
}

// Holds what any run of system MIS would lock, until destroyed.
class HoldEveryLock {
public:
  explicit HoldEveryLock(const testkit::ScratchDatabase &db)
  {
    if (db.postgres()) {
      pg_ = std::make_unique<pqxx::connection>(db.pgsql().connectionString());
      work_ = std::make_unique<pqxx::work>(*pg_);
      // The system's lock, taken whole: a day's lock takes it shared.
      work_->exec(PgSystemLockSql("MIS"));
    } else {
      EXPECT_EQ(sqlite3_open(db.sqlite().path().c_str(), &lite_), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(lite_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
  }
  ~HoldEveryLock()
  {
    work_.reset();
    if (lite_) {
      sqlite3_exec(lite_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(lite_);
    }
  }

private:
  std::unique_ptr<pqxx::connection> pg_;
  std::unique_ptr<pqxx::work> work_;
  sqlite3 *lite_ = nullptr;
};

class NightCost : public testkit::BackendTest {
protected:
  testkit::ProcessResult run(const std::vector<std::string> &options) const
  {
    std::vector<std::string> args{CATLOAD_BIN};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"MIS", tree_.path()});
    testkit::ProcessOptions process = testkit::withSecfile(db().secfile());
    // A run that waits for a lock fails instead of waiting for ever.
    process.env["PGOPTIONS"] = "-c lock_timeout=3s";
    process.env["QELDB_SERVER_TIMEOUT"] = "20"; // lock_timeout tells a wait; this, only a hang
    process.timeoutSeconds = 60;
    return testkit::runProcess(args, process);
  }

  testkit::TempDir tree_;
};

TEST_P(NightCost, DaysHeldWhenTheRunBeginsTakeNoLock)
{
  writeTree(tree_.path());
  ASSERT_EQ(run({"--bulk"}).status, 0);
  const auto stored = archive::heldByDate(db());

  const std::vector<std::vector<std::string>> modes{
      {"--skip-loaded"}, {"--bulk", "--skip-loaded"}, {"--bulk", "--jobs", "2", "--skip-loaded"}};
  {
    HoldEveryLock hold(db());
    for (const auto &mode : modes) {
      SCOPED_TRACE(mode.size() == 1 ? "default" : mode[1]);
      const testkit::ProcessResult result = run(mode);
      EXPECT_FALSE(result.timedOut);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      for (const char *dayFile : {"05.idx", "06.idx", "7.idxa", "7.idxb"})
        EXPECT_EQ(archive::lineAfter(result.out, dayFile), "\t\talready loaded, skipped") << result.out;
    }
  }
  EXPECT_EQ(archive::heldByDate(db()), stored);

  // A new day is judged and stored under its lock.
  fixture::writeDayIndex(tree_.path(), "202101", "08.idx", {}, {archive::record(6)});
  for (const auto &mode : modes) {
    SCOPED_TRACE(mode.size() == 1 ? "default" : mode[1]);
    const testkit::ProcessResult result = run(mode);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
  auto withNewDay = stored;
  withNewDay["20210108"] = {1, 1};
  EXPECT_EQ(archive::heldByDate(db()), withNewDay);
}

INSTANTIATE_TEST_SUITE_P(Backends, NightCost, ::testing::Values("sqlite", "pgsql"));

} // namespace
