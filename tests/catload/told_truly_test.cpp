// What a run says at its end is true however it ends: a connection the server
// ends is told in the server's words, and a --bulk day whose commit was on its
// way when the connection went is named as a day of unknown outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using testkit::Rows;

namespace {

// A tree of three days, 01 to 03, of three records each.
void writeTree(const std::string &root)
{
  for (const char *day : {"01", "02", "03"})
    fixture::writeDayIndex(root, "202101", std::string(day) + ".idx", {}, {{}, {}, {}});
}

// Runs catload with `options` and has the server end its connection while
// it stores the second day it takes: at the day's records ("records") or at
// its commit ("commit").
testkit::ProcessResult runEndedByTheServer(const testkit::PgScratchDb &pg, const std::string &when,
                                           const std::vector<std::string> &options)
{
  const bool atCommit = when == "commit";
  const std::string table = atCommit ? "kr_mainindex_def" : "kr_mainindex";
  pg.exec("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
          "IF (SELECT count(DISTINCT indexdate) FROM " + table + ") = 2 THEN PERFORM pg_sleep(60); END IF; "
          "RETURN NULL; END$$;"
          "CREATE CONSTRAINT TRIGGER hold AFTER INSERT ON " + table + " " +
          (atCommit ? "DEFERRABLE INITIALLY DEFERRED " : "") + "FOR EACH ROW EXECUTE FUNCTION hold()");
  testkit::TempDir tree, output;
  writeTree(tree.path());
  std::vector<std::string> argv{CATLOAD_BIN};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"MIS", tree.path()});
  testkit::BackgroundProcess run(argv, testkit::withSecfile(pg.secfile()), output / "run.out");
  const std::string waiting =
      "SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = current_database()";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pg.query(waiting).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pg.query("SELECT pg_terminate_backend(pid) FROM (" + waiting + ") w");
  return run.wait();
}

// The dates of the day files the run took, in its order.
std::vector<std::string> datesTaken(const testkit::ProcessResult &result)
{
  std::vector<std::string> dates;
  for (const std::string &line : testkit::lines(result.out))
    if (line.rfind("\tidx: ", 0) == 0)
      dates.push_back("202101" + line.substr(6, 2));
  return dates;
}

TEST(ToldTruly, AConnectionTheServerEndsIsToldInItsWords)
{
  QEL_REQUIRE_POSTGRES();
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--bulk"}}) {
    SCOPED_TRACE(options.empty() ? "default" : "--bulk");
    testkit::PgScratchDb pg;
    const testkit::ProcessResult result = runEndedByTheServer(pg, "records", options);
    EXPECT_EQ(result.status, 255);
    const std::vector<std::string> dates = datesTaken(result);
    ASSERT_EQ(dates.size(), 2u) << result.out;
    EXPECT_NE(result.err.find("catload: FATAL:  terminating connection due to administrator command"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(testkit::lines(result.err).size(), 2u) << result.err; // the reason, then what is stored
    EXPECT_EQ(testkit::lines(result.out).back(),
              options.empty() ? "Nothing of this run was stored."
                              : "The days before the failure are stored: 1 (" + dates[0] + ").")
        << result.out;
  }
}

TEST(ToldTruly, ABulkDayWhoseCommitWasOnItsWayIsOfUnknownOutcome)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  const testkit::ProcessResult result = runEndedByTheServer(pg, "commit", {"--bulk"});
  EXPECT_EQ(result.status, 255);
  const std::vector<std::string> out = testkit::lines(result.out);
  const std::vector<std::string> dates = datesTaken(result);
  ASSERT_EQ(dates.size(), 2u) << result.out;
  EXPECT_EQ(out[out.size() - 3].rfind("The commit's outcome is unknown: FATAL:  terminating connection", 0), 0u)
      << result.out;
  EXPECT_EQ(out[out.size() - 2], "The days before the failure are stored: 1 (" + dates[0] + ").");
  EXPECT_EQ(out.back(), "Whether the day " + dates[1] +
                            " was stored is not known; look in the database before running it again.");
}

} // namespace
