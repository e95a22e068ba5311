// A server that stops answering in the middle of a run: QELDB_SERVER_TIMEOUT
// ends the wait, the run says what it waited for, and only whole days stay.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pqxx/pqxx>
#include <thread>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int limitSeconds = 2;
// The limit, the few seconds a cancel is given, and time to spare: a run
// still going after this has not obeyed the limit.
constexpr int endsWithinSeconds = limitSeconds + 5 + 8;
// Many days, each small enough that its commit is quick on a loaded
// machine, well within the limit: the run is still storing when the test
// stops its server, however fast it is, and waits that long only then.
constexpr int perDay = 1000;
constexpr int manyMonths = 10;

void writeTree(const std::string &root, int recordsPerDay = perDay, int months = manyMonths)
{
  std::vector<fixture::IndexRecord> records(recordsPerDay);
  for (int r = 0; r < recordsPerDay; ++r) {
    records[r].pages = 1;
    records[r].ofst = static_cast<std::uint32_t>(r);
    records[r].refs = {"REF" + std::to_string(r)};
  }
  for (int month = 1; month <= months; ++month)
    for (int day = 10; day < 28; ++day)
      fixture::writeDayIndex(root, "2021" + std::string(month < 10 ? "0" : "") + std::to_string(month),
                             std::to_string(day) + ".idx", {'M', 1.0f, 1, 12}, records);
}

// Waits, for at most twenty seconds, until the output shows `wanted` lines that begin with `prefix`.
bool waitForLines(const testkit::BackgroundProcess &process, const std::string &prefix, std::size_t wanted)
{
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (testkit::occurrences("\n" + process.outputSoFar(), "\n" + prefix) >= wanted)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The server process that serves the tool's session: the database's one
// client backend other than the asking one.
std::vector<int> toolBackends(const testkit::PgScratchDb &pg)
{
  std::vector<int> pids;
  for (const auto &row : pg.query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND backend_type = 'client backend' AND pid <> pg_backend_pid()"))
    pids.push_back(std::stoi(row[0]));
  return pids;
}


// A backend stopped as by a debugger or a frozen host; resumed whatever the
// test's outcome, so that the database can be dropped.
class StoppedBackend {
public:
  explicit StoppedBackend(int pid) : pid_(pid), stopped_(pid > 0 && kill(pid, SIGSTOP) == 0) {}
  ~StoppedBackend()
  {
    if (stopped_)
      kill(pid_, SIGCONT);
  }
  StoppedBackend(const StoppedBackend &) = delete;
  StoppedBackend &operator=(const StoppedBackend &) = delete;
  bool stopped() const { return stopped_; }

private:
  int pid_;
  bool stopped_;
};

const std::string noAnswer = "No answer from the server in " + std::to_string(limitSeconds) + " s while waiting for ";

struct StoppedRun {
  std::vector<std::string> options;
  // Trace lines to see before the backend is stopped.
  std::string progressLine;
  std::size_t progressLines;
  // The line on standard error that says what the run waited for.
  std::string waitedFor;
  std::size_t connections = 1;
};

void PrintTo(const StoppedRun &run, std::ostream *out)
{
  *out << "catload";
  for (const std::string &option : run.options)
    *out << ' ' << option;
}

class ServerStops : public ::testing::TestWithParam<StoppedRun> {};

TEST_P(ServerStops, TheRunEndsWithinTheLimitSayingWhatItWaitedForAndKeepsWholeDays)
{
  QEL_REQUIRE_POSTGRES();
  const StoppedRun &c = GetParam();
  testkit::PgScratchDb pg;
  testkit::TempDir dir;
  writeTree(dir / "tree");
  testkit::ProcessOptions options = testkit::withSecfile(pg.secfile());
  options.env["QELDB_SERVER_TIMEOUT"] = std::to_string(limitSeconds);
  options.timeoutSeconds = endsWithinSeconds;
  std::vector<std::string> argv{CATLOAD_BIN};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.insert(argv.end(), {"MIS", dir / "tree"});
  testkit::BackgroundProcess catload(argv, options, dir / "trace");
  ASSERT_TRUE(waitForLines(catload, c.progressLine, c.progressLines)) << catload.outputSoFar();

  testkit::ProcessResult result;
  {
    // Every connection of the run.
    std::vector<std::unique_ptr<StoppedBackend>> backends;
    for (int pid : toolBackends(pg)) {
      backends.push_back(std::make_unique<StoppedBackend>(pid));
      ASSERT_TRUE(backends.back()->stopped());
    }
    ASSERT_EQ(backends.size(), c.connections);
    result = catload.wait();
  }
  EXPECT_FALSE(result.timedOut) << "still running " << endsWithinSeconds << " s after the backend stopped";
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find(noAnswer), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(c.waitedFor), std::string::npos) << result.err;

  // Whole days only: every day row with all its records, none without;
  // counted in one snapshot, as a backend resumed above may still commit.
  const auto counts = pg.query("SELECT (SELECT count(*) FROM kr_mainindex_def), (SELECT count(*) FROM kr_mainindex)");
  const long days = std::stol(counts.at(0).at(0));
  EXPECT_EQ(std::stol(counts.at(0).at(1)), days * perDay);
  if (c.options.empty()) {
    EXPECT_EQ(days, 0);
  } else {
    // The days told stored, and at most one for each connection whose commit was on its way.
    const long told = static_cast<long>(testkit::occurrences(result.out, "\t\tstored: "));
    EXPECT_GE(days, told);
    EXPECT_LE(days, told + static_cast<long>(c.connections));
    EXPECT_GE(told, 2);
  }
}

std::string modeName(std::size_t index)
{
  const char *names[] = {"Default", "Bulk", "BulkSkipLoaded", "BulkJobs"};
  return names[index];
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServerStops,
    ::testing::Values(
        StoppedRun{{}, "INSERT INTO kr_mainindex ", 500,
                   "while waiting for the statement; the connection was closed."},
        StoppedRun{{"--bulk"}, "\t\tstored: ", 2, "; the connection was closed."},
        StoppedRun{{"--bulk", "--skip-loaded"}, "\t\tstored: ", 2, "; the connection was closed."},
        StoppedRun{{"--bulk", "--jobs", "2"}, "\t\tstored: ", 2, "; the connection was closed.", 2}),
    [](const auto &info) { return modeName(info.index); });

// The server ends the run's sessions (pg_terminate_backend) while days are
// stored, in the middle of a COPY or between statements: the run says so in
// the server's words, and keeps whole days only.
class ServerEnds : public ::testing::TestWithParam<StoppedRun> {};

TEST_P(ServerEnds, TheRunTellsTheServersReason)
{
  QEL_REQUIRE_POSTGRES();
  const StoppedRun &c = GetParam();
  testkit::PgScratchDb pg;
  testkit::TempDir dir;
  // Days large enough that a COPY is under way when the sessions end.
  constexpr int largeDay = 50000;
  writeTree(dir / "tree", largeDay, 1);
  testkit::ProcessOptions options = testkit::withSecfile(pg.secfile());
  options.timeoutSeconds = endsWithinSeconds;
  std::vector<std::string> argv{CATLOAD_BIN};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.insert(argv.end(), {"MIS", dir / "tree"});
  testkit::BackgroundProcess catload(argv, options, dir / "trace");
  ASSERT_TRUE(waitForLines(catload, c.progressLine, c.progressLines));
  const std::vector<int> backends = toolBackends(pg);
  ASSERT_EQ(backends.size(), c.connections);
  for (int pid : backends)
    pg.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  const testkit::ProcessResult result = catload.wait();

  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find("terminating connection due to administrator command"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("server closed the connection unexpectedly"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Could not obtain client encoding"), std::string::npos) << result.err;
  const long days = pg.count("kr_mainindex_def");
  EXPECT_EQ(pg.count("kr_mainindex"), days * largeDay);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServerEnds,
    ::testing::Values(StoppedRun{{}, "INSERT INTO kr_mainindex ", 500, ""},
                      StoppedRun{{"--bulk"}, "\t\tstored: ", 1, ""},
                      StoppedRun{{"--bulk", "--jobs", "2"}, "\t\tstored: ", 1, "", 2}),
    [](const auto &info) { return modeName(info.index == 2 ? 3 : info.index); });

// A wait the server itself keeps going (a lock another session holds) is
// cancelled: usermint stores nothing and says what it waited for.
TEST(ServerWaits, UsermintGivesUpALockWaitAfterTheLimit)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pqxx::connection holder(pg.connectionString());
  pqxx::work lock(holder);
  lock.exec("LOCK TABLE qel_user IN ACCESS EXCLUSIVE MODE");

  testkit::ProcessOptions options = testkit::withSecfile(pg.secfile(), "pw pw Ann\n");
  options.env["QELDB_SERVER_TIMEOUT"] = std::to_string(limitSeconds);
  options.timeoutSeconds = endsWithinSeconds;
  const testkit::ProcessResult result = testkit::runTool(USERMINT_BIN, {"ann"}, options);
  lock.commit();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find("usermint: No answer from the server in " + std::to_string(limitSeconds) +
                            " s while waiting for the statement; the connection was closed."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(pg.count("qel_user"), 0);
}

// The limit as the tools read it: a value that is no number of seconds
// stops the tool before it connects, told once, as the only message.
TEST(ServerWaits, ALimitThatIsNoNumberIsRefused)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir dir;
  writeTree(dir / "tree");
  for (const std::string value : {"ten", "-1", "5s"}) {
    testkit::ProcessOptions options = testkit::withSecfile(pg.secfile());
    options.env["QELDB_SERVER_TIMEOUT"] = value;
    const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", dir / "tree"}, options);
    const std::string message = "QELDB_SERVER_TIMEOUT is not a number of seconds: " + value;
    EXPECT_EQ(result.status, 255) << value;
    EXPECT_EQ(result.out, message + "\n");
    EXPECT_EQ(result.err, "catload: " + message + "\n");
    EXPECT_EQ(pg.count("kr_mainindex_def"), 0);
  }
}

} // namespace
