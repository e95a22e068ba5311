// catload --bulk --jobs N: the rows, the trace and the last lines of a run
// with one connection, from N at once; and after a failure, exactly the days
// the run says it stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include <unistd.h>

#include <IndexTables.hxx>
#include <pqxx/pqxx>

#include "archive_fixture.h"
#include "databases.h"
#include "hostile_tree.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;
using archive::listedDates;
using archive::toldStored;
using archive::walkOrder;
using testkit::Rows;

namespace {

const IndexHeader header{'M', 1.0f, 1, 8};

testkit::ProcessResult catload(const std::string &secfile, std::vector<std::string> args)
{
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(secfile));
}

std::vector<IndexRecord> records(int count, int day)
{
  std::vector<IndexRecord> rows(count);
  for (int i = 0; i < count; ++i) {
    rows[i].ofst = static_cast<std::uint32_t>(day * 1000 + i);
    rows[i].refs = {"R" + std::to_string(i)};
  }
  return rows;
}

// Days of 202101 named 01..n: `empty` holds the days without records.
std::vector<std::string> writeDays(const std::string &root, int days, const std::set<int> &empty, int perDay)
{
  std::vector<std::string> dates;
  for (int day = 1; day <= days; ++day) {
    const std::string dd = (day < 10 ? "0" : "") + std::to_string(day);
    fixture::writeDayIndex(root, "202101", dd + ".idx", header, records(empty.count(day) ? 0 : perDay, day));
    dates.push_back("202101" + dd);
  }
  return dates;
}

class CatloadJobs : public testkit::BackendTest {
protected:
  testkit::TempDir tree;
};

TEST_P(CatloadJobs, StoreAndTellWhatOneConnectionDoes)
{
  writeHostileTree(tree.path());
  // Days without records between days with them, and two day files of one date.
  for (const char *day : {"01", "02", "04", "05"})
    fixture::writeDayIndex(tree.path(), "202104", std::string(day) + ".idx", header, {});
  fixture::writeDayIndex(tree.path(), "202104", "03.idx", header, records(5, 3));
  fixture::writeDayIndex(tree.path(), "202105", "01.idxa", header, records(3, 1));
  fixture::writeDayIndex(tree.path(), "202105", "01.idxb", header, records(4, 2));

  testkit::ScratchDatabase oneConnection(GetParam());
  const testkit::ProcessResult one = catload(oneConnection.secfile(), {"--bulk", "MIS", tree.path()});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  for (const char *jobs : {"2", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    const testkit::ProcessResult many = catload(db().secfile(), {"--bulk", "--jobs", jobs, "MIS", tree.path()});
    ASSERT_EQ(many.status, 0) << many.out << many.err;
    EXPECT_EQ(many.out, one.out);
    EXPECT_EQ(allRows(db()), allRows(oneConnection));
  }

  // A new day, and a re-run that skips every other.
  fixture::writeDayIndex(tree.path(), "202105", "02.idx", header, records(2, 7));
  const testkit::ProcessResult oneAgain =
      catload(oneConnection.secfile(), {"--bulk", "--skip-loaded", "MIS", tree.path()});
  const testkit::ProcessResult manyAgain =
      catload(db().secfile(), {"--bulk", "--jobs=2", "--skip-loaded", "MIS", tree.path()});
  ASSERT_EQ(oneAgain.status, 0) << oneAgain.out << oneAgain.err;
  ASSERT_EQ(manyAgain.status, 0) << manyAgain.out << manyAgain.err;
  EXPECT_EQ(manyAgain.out, oneAgain.out);
  EXPECT_NE(manyAgain.out.find("\tidx: 02.idx\n\t\tstored: 2 records\n"), std::string::npos) << manyAgain.out;
  EXPECT_EQ(allRows(db()), allRows(oneConnection));
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadJobs, ::testing::Values("sqlite", "pgsql"));

TEST(CatloadJobsPg, AFailureTellsExactlyTheDaysStored)
{
  QEL_REQUIRE_POSTGRES();
  struct Case {
    const char *name;
    std::set<int> empty; // days without records
    int damaged;         // the day file cut inside a record
    std::vector<std::string> options;
  };
  const std::vector<Case> cases{
      {"days with records, one connection", {3, 4, 5, 6}, 12, {"--bulk"}},
      {"days with records, three", {3, 4, 5, 6}, 12, {"--bulk", "--jobs", "3"}},
      {"days without records before the damage, one connection", {1, 2, 3, 4, 5}, 6, {"--bulk"}},
      {"days without records before the damage, two", {1, 2, 3, 4, 5}, 6, {"--bulk", "--jobs", "2"}},
      {"skipping, two", {3, 4}, 9, {"--bulk", "--skip-loaded", "--jobs", "2"}},
  };
  constexpr int days = 20, perDay = 300;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PgScratchDb pg;
    testkit::TempDir root;
    const std::vector<std::string> written = writeDays(root.path(), days, c.empty, perDay);
    const std::string damaged = root / ("202101/" + written[c.damaged - 1].substr(6) + ".idx");
    fixture::writeFile(damaged, fixture::readFile(damaged).substr(0, 9 + 100 * 30 + 20));

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"MIS", root.path()});
    const testkit::ProcessResult run = catload(pg.secfile(), args);
    EXPECT_EQ(run.status, 255) << run.out << run.err;

    // The trace in tree order, one "stored" line for each day stored.
    const std::vector<std::string> dates = listedDates(root / "202101");
    std::vector<std::string> traced;
    for (const std::string &line : testkit::lines(run.out))
      if (line.rfind("\tidx: ", 0) == 0)
        traced.push_back("202101" + line.substr(6, 2));
    ASSERT_LE(traced.size(), dates.size());
    EXPECT_TRUE(std::equal(traced.begin(), traced.end(), dates.begin())) << run.out;
    const Rows held = pg.query("SELECT d.indexdate, (SELECT count(*) FROM kr_mainindex r "
                               "WHERE r.indexdate = d.indexdate) FROM kr_mainindex_def d ORDER BY 1");
    EXPECT_EQ(testkit::occurrences(run.out, "\t\tstored: "), held.size()) << run.out;

    // What the last lines say is stored is what the database holds, each day whole.
    std::set<std::string> stored;
    for (const std::vector<std::string> &row : held) {
      stored.insert(row[0]);
      const int day = std::stoi(row[0].substr(6));
      EXPECT_EQ(row[1], std::to_string(c.empty.count(day) ? 0 : perDay)) << row[0];
    }
    EXPECT_EQ(toldStored(run.out, dates), stored) << run.out;
    const auto failed = std::find(dates.begin(), dates.end(), written[c.damaged - 1]);
    EXPECT_EQ(stored.count(*failed), 0u);
    if (c.options.size() == 1) {
      // One connection stores every day before the damaged one.
      EXPECT_EQ(stored, std::set<std::string>(dates.begin(), failed)) << run.out;
    }
  }
}

// Day files of one date are handed out only once the date's lock is let go:
// with their days waiting for a commit in two jobs, two jobs would each wait
// for the other's date.
TEST(CatloadJobsPg, DayFilesOfOneDateAreStoredInTurn)
{
  QEL_REQUIRE_POSTGRES();
  testkit::TempDir tree;
  // "7.idxa" to "7.idxd" are day files of the date "2021017."
  const std::string dates = "0123456789ABCDEFGHIJKLMNOPQRST";
  for (std::size_t date = 0; date < dates.size(); ++date)
    for (char file : std::string("abcd"))
      fixture::writeDayIndex(tree.path(), "202101", dates.substr(date, 1) + ".idx" + file, header,
                             records(date % 7 ? 0 : 2, static_cast<int>(date)));
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--bulk", "--skip-loaded", "--jobs", "3"}, {"--bulk", "--jobs", "3"}}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(options[1] + " round " + std::to_string(round));
      testkit::PgScratchDb pg;
      std::vector<std::string> args = options;
      args.insert(args.end(), {"MIS", tree.path()});
      const testkit::ProcessResult run = catload(pg.secfile(), args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(pg.count("kr_mainindex_def"), 120);
    }
  }
}

// A day another session holds up holds the run up only as long: the days
// after it are taken meanwhile, and the run goes on when it is let go.
TEST(CatloadJobsPg, ADayHeldUpElsewhereHoldsTheRunUpOnlyThatLong)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir tree, output;
  constexpr int days = 1500; // more than the walk goes ahead of a day not stored
  for (int day = 0; day < days; ++day)
    fixture::writeEmptyDay(tree.path(), 210000, day);
  pqxx::connection holder(pg.connectionString());
  pqxx::work hold(holder);
  hold.exec(PgDayLockSql("MIS", walkOrder(tree.path())[5]));

  testkit::ProcessOptions options = testkit::withSecfile(pg.secfile());
  options.timeoutSeconds = 60;
  testkit::BackgroundProcess run({CATLOAD_BIN, "--bulk", "--jobs", "2", "MIS", tree.path()}, options,
                                 output / "run.out");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  hold.commit();
  const testkit::ProcessResult result = run.wait();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(pg.count("kr_mainindex_def"), days);
}

// Days without records wait for a commit: when the server is lost on it,
// every one of them is named, also when the commit comes before a day with
// records rather than with one. How many days the commit held is counted by
// the trigger that ends it, in a sequence, which no rollback takes back: a
// worker kept waiting for its next day on a crowded machine commits sooner.
TEST(CatloadJobsPg, DaysWaitingForACommitAreNamedWhenItsOutcomeIsUnknown)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir tree;
  for (int day = 1; day <= 70; ++day)
    fixture::writeEmptyDay(tree.path(), 210100, day);
  const std::vector<std::string> order = walkOrder(tree.path());
  // The 40th day of the walk has records: the 39 before it are committed first.
  fixture::writeDayIndex(tree.path(), order[39].substr(0, 6), order[39].substr(6) + ".idx", header, records(2, 40));
  pg.exec("CREATE SEQUENCE days_in_commit;"
          "CREATE FUNCTION vanish() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
          "PERFORM setval('days_in_commit', (SELECT count(*) FROM kr_mainindex_def));"
          "PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END$$;"
          "CREATE CONSTRAINT TRIGGER vanish AFTER INSERT ON kr_mainindex_def "
          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION vanish()");
  const testkit::ProcessResult run = catload(pg.secfile(), {"--bulk", "MIS", tree.path()});
  EXPECT_EQ(run.status, 255);
  const int inCommit = std::stoi(pg.query("SELECT last_value FROM days_in_commit").at(0).at(0));
  ASSERT_GE(inCommit, 1);
  ASSERT_LE(inCommit, 39);
  std::string named;
  for (int day = 0; day < inCommit; ++day)
    named += (day ? ", " : "") + order[day];
  EXPECT_EQ(testkit::lines(run.out).back(),
            inCommit == 1 ? "Whether the day " + named + " was stored is not known; look in the database before running it again."
                          : "Whether the days " + named + " were stored is not known; look in the database before running it again.")
      << run.out;
}

// After a damaged day only the days a worker began are traced: each day
// file traced after the damaged one was stored by another worker meanwhile.
TEST(CatloadJobsPg, OnlyTheDaysBegunAreTraced)
{
  QEL_REQUIRE_POSTGRES();
  for (const char *jobs : {"2", "3"}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string("--jobs ") + jobs + " round " + std::to_string(round));
      testkit::PgScratchDb pg;
      testkit::TempDir root;
      writeDays(root.path(), 20, {}, 50);
      const std::vector<std::string> dates = listedDates(root / "202101");
      const std::string damaged = root / ("202101/" + dates[6].substr(6) + ".idx");
      fixture::writeFile(damaged, fixture::readFile(damaged).substr(0, 9 + 10 * 30 + 7));
      const testkit::ProcessResult run = catload(pg.secfile(), {"--bulk", "--jobs", jobs, "MIS", root.path()});
      EXPECT_EQ(run.status, 255) << run.out << run.err;
      // The damaged day's line, then one stored line for each other day traced.
      EXPECT_EQ(testkit::occurrences(run.out, "\tidx: "), testkit::occurrences(run.out, "\t\tstored: ") + 1) << run.out;
      EXPECT_EQ(testkit::occurrences(run.out, "\t\tstored: "), static_cast<std::size_t>(pg.count("kr_mainindex_def")));
    }
  }
}

// A month that cannot be listed (a volume not mounted) ends the run after
// the days listed before it: every mode stores each of them, and says so.
TEST(CatloadJobsPg, TheDaysBeforeAMonthThatCannotBeListedAreStored)
{
  QEL_REQUIRE_POSTGRES();
  testkit::TempDir root;
  for (const char *month : {"202101", "202103", "202105"})
    for (int day = 1; day <= 6; ++day)
      fixture::writeDayIndex(root.path(), month, "0" + std::to_string(day) + ".idx", header, records(20, day));
  ASSERT_EQ(symlink((root / "unmounted/202104").c_str(), (root / "202104").c_str()), 0);
  // The walk's order up to the month it cannot list.
  std::vector<std::string> order;
  for (const auto &entry : std::filesystem::directory_iterator(root.path())) {
    if (entry.path().filename() == "202104")
      break;
    const std::vector<std::string> dates = listedDates(entry.path().string());
    order.insert(order.end(), dates.begin(), dates.end());
  }
  const std::set<std::string> before(order.begin(), order.end());
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--bulk"}, {"--bulk", "--jobs", "2"}, {"--bulk", "--jobs", "3"}}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(options.back() + " round " + std::to_string(round));
      testkit::PgScratchDb pg;
      std::vector<std::string> args = options;
      args.insert(args.end(), {"MIS", root.path()});
      const testkit::ProcessResult run = catload(pg.secfile(), args);
      EXPECT_EQ(run.status, 255) << run.out << run.err;
      EXPECT_NE(run.out.find("month: 202104\nUnable to open: " + root / "202104"), std::string::npos) << run.out;
      std::set<std::string> stored;
      for (const auto &row : pg.query("SELECT indexdate FROM kr_mainindex_def"))
        stored.insert(row[0]);
      EXPECT_EQ(stored, before);
      EXPECT_EQ(toldStored(run.out, order), stored) << run.out;
    }
  }
}

// Every connection of a run is open before its days begin, and none idles
// in a transaction meanwhile: a server that ends such sessions quickly does
// not end the run's.
TEST(CatloadJobsPg, NoConnectionIdlesInATransactionWhileOthersConnect)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir root;
  writeDays(root.path(), 12, {3}, 20);
  pg.exec("ALTER DATABASE " + pg.name() + " SET idle_in_transaction_session_timeout = '150ms'");
  const testkit::ProcessResult run = catload(pg.secfile(), {"--bulk", "--jobs", "16", "MIS", root.path()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(pg.count("kr_mainindex_def"), 12);
  EXPECT_EQ(pg.count("kr_mainindex"), 11 * 20);
}

// During --jobs N the process runs the leader, N workers and the
// connections' one watch, and no more threads.
TEST(CatloadJobsPg, NPlusTwoThreads)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir root, output;
  writeDays(root.path(), 12, {}, 20);
  pqxx::connection holder(pg.connectionString());
  pqxx::work hold(holder);
  hold.exec(PgSystemLockSql("MIS")); // every worker waits at its first day
  testkit::ProcessOptions options = testkit::withSecfile(pg.secfile());
  options.timeoutSeconds = 60;
  testkit::BackgroundProcess run({CATLOAD_BIN, "--bulk", "--jobs", "4", "MIS", root.path()}, options,
                                 output / "run.out");
  const std::string tasks = "/proc/" + std::to_string(run.pid()) + "/task";
  std::size_t threads = 0;
  // The run's own waits: other tests' runs wait on the same server.
  const std::string waits = "SELECT 1 FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                            "WHERE NOT l.granted AND d.datname = current_database()";
  for (int wait = 0; wait < 200 && pg.query(waits).size() < 4; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  for (const auto &entry : std::filesystem::directory_iterator(tasks)) {
    (void)entry;
    ++threads;
  }
  hold.commit();
  const testkit::ProcessResult result = run.wait();
  EXPECT_EQ(result.status, 0) << result.err;
#if defined(__SANITIZE_THREAD__) || defined(__has_feature)
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
  --threads; // the sanitizer's own background thread
#endif
#endif
  EXPECT_EQ(threads, 6u);
}

} // namespace
