// Runs that overlap, as cron starts them, store each day once: two runs
// started together, many times, on both databases and in each mode that
// skips days held; and a killed run whose commit the server is still
// finishing is waited for by the run that completes the tree.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdlib.h>
#include <thread>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using testkit::Rows;

namespace {

constexpr int daysInTree = 6;
constexpr int recordsPerDay = 40;

void writeTree(const std::string &root)
{
  for (int day = 1; day <= daysInTree; ++day) {
    const std::string dd = "0" + std::to_string(day);
    std::vector<fixture::IndexRecord> records(recordsPerDay);
    for (int i = 0; i < recordsPerDay; ++i) {
      records[i].ofst = static_cast<std::uint32_t>(i);
      if (i % 3 == 0) {
        records[i].pageFileName = "P" + std::to_string(i);
        fixture::writePageFile(root, "202101", dd, records[i].pageFileName, {i});
      }
    }
    fixture::writeDayIndex(root, "202101", dd + ".idx", {}, records);
  }
}

// Day rows and record rows of each date: each day once is one row and all its records.
Rows heldPerDate(const testkit::ScratchDatabase &db)
{
  return db.query("SELECT d.indexdate, count(DISTINCT d.systemid), count(*) / count(DISTINCT d.systemid), "
                  "(SELECT count(*) FROM kr_mainindex r WHERE r.indexdate = d.indexdate) "
                  "FROM kr_mainindex_def d GROUP BY d.indexdate ORDER BY 1");
}

Rows eachDayOnce()
{
  Rows rows;
  for (int day = 1; day <= daysInTree; ++day)
    rows.push_back({"2021010" + std::to_string(day), "1", "1", std::to_string(recordsPerDay)});
  return rows;
}

class ConcurrentRuns : public testkit::BackendTest {
protected:
  void SetUp() override
  {
    BackendTest::SetUp();
    writeTree(tree_.path());
  }

  std::vector<std::string> argv(const std::vector<std::string> &options) const
  {
    std::vector<std::string> args{CATLOAD_BIN};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"MIS", tree_.path()});
    return args;
  }

  testkit::TempDir tree_, output_;
};

TEST_P(ConcurrentRuns, TwoRunsStartedTogetherStoreEachDayOnce)
{
  const std::vector<std::string> pairs[][2] = {
      {{"--skip-loaded"}, {"--skip-loaded"}},
      {{"--bulk", "--skip-loaded"}, {"--bulk", "--skip-loaded"}},
      {{"--bulk", "--skip-loaded"}, {"--skip-loaded"}},
      {{"--bulk", "--jobs", "2", "--skip-loaded"}, {"--bulk", "--jobs", "3", "--skip-loaded"}},
      // A run that may store dates anew judges them under the same locks.
      {{"--replace"}, {"--skip-loaded"}},
      {{"--bulk", "--replace"}, {"--bulk", "--skip-loaded"}},
      {{"--bulk", "--jobs", "2", "--replace"}, {"--bulk", "--jobs", "2", "--replace"}},
  };
  for (const auto &pair : pairs) {
    for (int round = 0; round < 8; ++round) {
      std::string options;
      for (const auto &run : pair)
        for (const std::string &option : run)
          options += option + (&option == &run.back() ? "; " : " ");
      SCOPED_TRACE(options);
      SCOPED_TRACE("round " + std::to_string(round));
      db().exec("DELETE FROM kr_mainindex");
      db().exec("DELETE FROM kr_mainindex_def");
      testkit::BackgroundProcess first(argv(pair[0]), testkit::withSecfile(db().secfile()), output_ / "first.out");
      testkit::BackgroundProcess second(argv(pair[1]), testkit::withSecfile(db().secfile()), output_ / "second.out");
      const testkit::ProcessResult a = first.wait();
      const testkit::ProcessResult b = second.wait();
      EXPECT_EQ(a.status, 0) << a.out << a.err;
      EXPECT_EQ(b.status, 0) << b.out << b.err;
      ASSERT_EQ(heldPerDate(db()), eachDayOnce());
    }
  }
}

// Dates of three day files each ("1.idxa" to "1.idxc" share the date
// 2021011.), the last date's third file only a header, in another tree.
constexpr int datesOfThree = 4;
constexpr int recordsPerFile = 12;

void writeDatesOfThree(const std::string &root)
{
  for (int date = 1; date <= datesOfThree; ++date)
    for (const char file : {'a', 'b', 'c'}) {
      std::vector<fixture::IndexRecord> records(date == datesOfThree && file == 'c' ? 0 : recordsPerFile);
      for (std::size_t i = 0; i < records.size(); ++i)
        records[i].ofst = static_cast<std::uint32_t>(100 * (file - 'a') + i);
      fixture::writeDayIndex(root, "202101", std::to_string(date) + ".idx" + file, {}, records);
    }
}

Rows eachDayFileOnce()
{
  Rows rows;
  for (int date = 1; date <= datesOfThree; ++date)
    rows.push_back({"202101" + std::to_string(date) + ".", "1", "3",
                    std::to_string(recordsPerFile * (date == datesOfThree ? 2 : 3))});
  return rows;
}

// A default and a --bulk run started together on dates of several day
// files judge each date whole under its lock: neither calls a date the
// other is storing partly loaded, and no day file is stored twice, beside
// another default run or a --replace too.
TEST_P(ConcurrentRuns, DatesOfSeveralDayFilesAreStoredWholeOnceByRunsStartedTogether)
{
  testkit::TempDir tree;
  writeDatesOfThree(tree.path());
  const std::vector<std::string> pairs[][2] = {
      {{"--skip-loaded"}, {"--bulk", "--skip-loaded"}},
      {{"--skip-loaded"}, {"--skip-loaded"}},
      {{"--replace"}, {"--skip-loaded"}},
  };
  for (const auto &pair : pairs) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(pair[0].back() + " with " + pair[1].front() + ", round " + std::to_string(round));
      db().exec("DELETE FROM kr_mainindex");
      db().exec("DELETE FROM kr_mainindex_def");
      std::vector<std::string> first{CATLOAD_BIN}, second{CATLOAD_BIN};
      first.insert(first.end(), pair[0].begin(), pair[0].end());
      second.insert(second.end(), pair[1].begin(), pair[1].end());
      for (auto *args : {&first, &second})
        args->insert(args->end(), {"MIS", tree.path()});
      testkit::BackgroundProcess a(first, testkit::withSecfile(db().secfile()), output_ / "first.out");
      testkit::BackgroundProcess b(second, testkit::withSecfile(db().secfile()), output_ / "second.out");
      const testkit::ProcessResult ra = a.wait(), rb = b.wait();
      EXPECT_EQ(ra.status, 0) << ra.out << ra.err;
      EXPECT_EQ(rb.status, 0) << rb.out << rb.err;
      ASSERT_EQ(heldPerDate(db()), eachDayFileOnce());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentRuns, ::testing::Values("sqlite", "pgsql"));

// Runs that start together store each day once whatever the database's
// default isolation level: what a day is judged by is counted after its lock
// is granted, and sees what the run that held the lock committed.
TEST(ConcurrentRunsPg, EachDayOnceWhateverTheDefaultIsolation)
{
  QEL_REQUIRE_POSTGRES();
  testkit::ScratchDatabase pg("pgsql");
  pg.exec("ALTER DATABASE " + pg.pgsql().name() + " SET default_transaction_isolation = 'repeatable read'");
  testkit::TempDir tree, output;
  writeTree(tree.path());
  const std::vector<std::string> pairs[][2] = {
      {{"--skip-loaded"}, {"--skip-loaded"}},
      {{"--bulk", "--skip-loaded"}, {"--bulk", "--skip-loaded"}},
      {{"--bulk", "--jobs", "2", "--skip-loaded"}, {"--skip-loaded"}},
  };
  for (const auto &pair : pairs) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(pair[0][0] + " " + pair[0].back() + ", round " + std::to_string(round));
      pg.exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
      std::vector<std::string> first{CATLOAD_BIN}, second{CATLOAD_BIN};
      first.insert(first.end(), pair[0].begin(), pair[0].end());
      second.insert(second.end(), pair[1].begin(), pair[1].end());
      for (auto *args : {&first, &second})
        args->insert(args->end(), {"MIS", tree.path()});
      testkit::BackgroundProcess a(first, testkit::withSecfile(pg.secfile()), output / "first.out");
      testkit::BackgroundProcess b(second, testkit::withSecfile(pg.secfile()), output / "second.out");
      const testkit::ProcessResult ra = a.wait(), rb = b.wait();
      EXPECT_EQ(ra.status, 0) << ra.err;
      EXPECT_EQ(rb.status, 0) << rb.err;
      ASSERT_EQ(heldPerDate(pg), eachDayOnce());
    }
  }
}

// Two runs over copies of one tree whose folders list the days in other
// orders: neither waits for a day of the other while it holds one the other
// waits for, so both end, and each day is stored once.
TEST(ConcurrentRunsPg, RunsMeetingTheDaysInOtherOrdersBothEnd)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir tree, output;
  constexpr int days = 150;
  for (int day = 0; day < days; ++day)
    fixture::writeEmptyDay(tree.path(), 210100, day);
  // The same tree on a file system that lists its folders in another order.
  char shm[] = "/dev/shm/qeltest.XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  const std::string copy = std::string(shm) + "/tree";
  ASSERT_EQ(std::system(("cp -r '" + tree.path() + "' '" + copy + "'").c_str()), 0);
  const std::vector<std::string> options[][2] = {
      {{"--bulk", "--skip-loaded"}, {"--bulk", "--skip-loaded"}},
      {{"--bulk", "--jobs", "3", "--skip-loaded"}, {"--bulk", "--skip-loaded"}},
      {{"--bulk", "--jobs", "2", "--skip-loaded"}, {"--skip-loaded"}},
  };
  for (const auto &pair : options) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(pair[0][1] + ", round " + std::to_string(round));
      pg.exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
      std::vector<std::string> first{CATLOAD_BIN}, second{CATLOAD_BIN};
      first.insert(first.end(), pair[0].begin(), pair[0].end());
      second.insert(second.end(), pair[1].begin(), pair[1].end());
      first.insert(first.end(), {"MIS", tree.path()});
      second.insert(second.end(), {"MIS", copy});
      testkit::BackgroundProcess a(first, testkit::withSecfile(pg.secfile()), output / "first.out");
      testkit::BackgroundProcess b(second, testkit::withSecfile(pg.secfile()), output / "second.out");
      const testkit::ProcessResult ra = a.wait(), rb = b.wait();
      EXPECT_EQ(ra.status, 0) << ra.err;
      EXPECT_EQ(rb.status, 0) << rb.err;
      EXPECT_EQ(pg.query("SELECT count(*), count(DISTINCT indexdate) FROM kr_mainindex_def"),
                (Rows{{std::to_string(days), std::to_string(days)}}));
    }
  }
  std::system(("rm -rf '" + std::string(shm) + "'").c_str());
}

// A --bulk run killed while the server finishes its commit (here a deferred
// trigger that takes its time for that run alone): its backend commits the day after the run is
// gone, and the run that completes the tree waits for that before it judges
// the day.
TEST(ConcurrentRunsPg, AKilledRunsLateCommitIsWaitedFor)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN IF current_setting('application_name') = 'slow' THEN PERFORM pg_sleep(2); END IF; "
          "RETURN NULL; END$$;"
          "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON kr_mainindex_def "
          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow()");
  testkit::TempDir tree, output;
  writeTree(tree.path());

  testkit::ProcessOptions slow = testkit::withSecfile(pg.secfile());
  slow.env["PGAPPNAME"] = "slow";
  testkit::BackgroundProcess killed({CATLOAD_BIN, "--bulk", "MIS", tree.path()}, slow, output / "killed.out");
  // Killed once its first day's commit waits in the trigger.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pg.query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND wait_event = 'PgSleep' AND query LIKE '%COMMIT%'")
             .at(0)
             .at(0) == "0" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  killed.signal(SIGKILL);
  killed.wait();

  const testkit::ProcessResult rerun =
      testkit::runTool(CATLOAD_BIN, {"--bulk", "--skip-loaded", "MIS", tree.path()}, testkit::withSecfile(pg.secfile()));
  EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  // The day the killed run committed late is skipped, not stored again.
  EXPECT_NE(rerun.out.find("\t\talready loaded, skipped\n"), std::string::npos) << rerun.out;
  EXPECT_EQ(pg.query("SELECT indexdate, count(*), (SELECT count(*) FROM kr_mainindex r WHERE r.indexdate = "
                     "d.indexdate) FROM kr_mainindex_def d GROUP BY indexdate ORDER BY 1"),
            [] {
              Rows rows;
              for (int day = 1; day <= daysInTree; ++day)
                rows.push_back({"2021010" + std::to_string(day), "1", std::to_string(recordsPerDay)});
              return rows;
            }());
}

} // namespace
