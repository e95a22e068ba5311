// SIGINT, SIGTERM and SIGHUP end a run in order in every mode, on both
// databases: no day is begun after the signal, each day in flight ends
// committed or rolled back, every committed day keeps its line, and the
// last lines say what is stored. A wait for the server is cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <IndexTables.hxx>
#include <pqxx/pqxx>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "open_held.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using testkit::occurrences;

const fixture::IndexHeader header{'M', 1.0f, 1, 8};

// Days 202101NN of `perDay` records each.
void writeTree(const std::string &root, int days, int perDay)
{
  for (int day = 1; day <= days; ++day) {
    std::vector<fixture::IndexRecord> records(static_cast<std::size_t>(perDay));
    for (int i = 0; i < perDay; ++i) {
      records[i].ofst = static_cast<std::uint32_t>(i);
      records[i].refs = {"R" + std::to_string(i)};
    }
    fixture::writeDayIndex(root, "2021" + std::to_string(10 + day / 28), (day % 28 < 10 ? "0" : "") + std::to_string(day % 28) + ".idx",
                           header, records);
  }
}

std::string signalName(int number)
{
  return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
}

class CatloadStop : public testkit::BackendTest {
protected:
  // Starts catload, signals it once its output holds `marker` `times` times.
  // A day file far into the tree is held meanwhile, so that the run cannot
  // end before its signal, however fast it is; let go once the signal is taken.
  testkit::ProcessResult stopped(const std::vector<std::string> &args, const std::string &marker, std::size_t times,
                                 int number)
  {
    std::vector<std::string> argv{CATLOAD_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::ProcessOptions options = testkit::withSecfile(db().secfile());
    options.timeoutSeconds = 60;
    testkit::OpenHeld farAhead(archive::dayFile(tree.path(), archive::walkOrder(tree.path())[30]));
    // A file of its own: one left by an earlier run would hold the marker already.
    testkit::BackgroundProcess run(argv, options, output / ("run" + std::to_string(++runs) + ".out"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (occurrences(run.outputSoFar(), marker) < times && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    run.signal(number);
    run.waitUntilTaken(number);
    farAhead.release();
    return run.wait();
  }

  testkit::TempDir tree, output;
  int runs = 0;
};

TEST_P(CatloadStop, EachModeEndsWithWhatItStored)
{
  constexpr int days = 60, perDay = 400;
  writeTree(tree.path(), days, perDay);
  struct Mode {
    std::vector<std::string> options;
    const char *marker;
  };
  const std::vector<Mode> modes{{{}, "\tidx: "}, {{"--bulk"}, "\t\tstored: "}, {{"--bulk", "--jobs", "3"}, "\t\tstored: "}};
  for (const Mode &mode : modes) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE((mode.options.empty() ? "default" : mode.options.back()) + " " + signalName(number));
      db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
      std::vector<std::string> args = mode.options;
      args.insert(args.end(), {"MIS", tree.path()});
      const testkit::ProcessResult run = stopped(args, mode.marker, 3, number);
      ASSERT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, 255) << run.out << run.err;
      EXPECT_NE(run.out.find("Stopped by " + signalName(number) + ".\n"), std::string::npos) << run.out;
      const long dayRows = db().count("kr_mainindex_def");
      EXPECT_LT(dayRows, days);
      if (mode.options.empty()) {
        EXPECT_EQ(testkit::lines(run.out).back(), pg() ? "Nothing of this run was stored."
                                                       : "The statements before the stop are stored.");
        if (pg()) {
          EXPECT_EQ(dayRows, 0);
        }
        continue;
      }
      // Whole days, each with its line.
      EXPECT_EQ(db().count("kr_mainindex"), dayRows * perDay);
      EXPECT_EQ(occurrences(run.out, "\t\tstored: "), static_cast<std::size_t>(dayRows)) << run.out;
      EXPECT_GE(dayRows, 3);
      // A stop is no failure, and is not called one.
      EXPECT_EQ(testkit::lines(run.out).back().rfind("The days before the stop are stored: ", 0), 0u) << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadStop, ::testing::Values("sqlite", "pgsql"));

// A run waiting for a day another session holds is not left waiting by a
// stop: the wait is cancelled and the run ends at once, having stored nothing.
TEST(CatloadStopPg, AWaitForTheServerIsCancelled)
{
  QEL_REQUIRE_POSTGRES();
  testkit::TempDir tree, output;
  writeTree(tree.path(), 4, 10);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, {"--bulk"}, {"--bulk", "--jobs", "2"}}) {
    SCOPED_TRACE(options.empty() ? "default" : options.back());
    testkit::PgScratchDb pg;
    pqxx::connection holder(pg.connectionString());
    pqxx::work hold(holder);
    // The default run takes the system's lock; the others each day's and the system's shared.
    hold.exec(PgSystemLockSql("MIS"));
    std::vector<std::string> argv{CATLOAD_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"MIS", tree.path()});
    testkit::ProcessOptions processOptions = testkit::withSecfile(pg.secfile());
    processOptions.timeoutSeconds = 30;
    testkit::BackgroundProcess run(argv, processOptions, output / "run.out");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.signal(SIGTERM);
    const testkit::ProcessResult result = run.wait();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_NE(result.out.find("Stopped by SIGTERM.\n"), std::string::npos) << result.out;
    hold.commit();
    EXPECT_EQ(pg.count("kr_mainindex_def"), 0);
  }
}

} // namespace
