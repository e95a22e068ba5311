// However a run ends (a trace that cannot be written, a stop while standard
// output is a pipe nobody reads, a stop while a backend of the run does not
// answer), it ends within seconds with 255, and its last lines on standard
// error say exactly what the database holds. Days without records wait for
// their commit in the client alone: no session idles in a transaction.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "open_held.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testkit::occurrences;

// Days of `perDay` records, 25 to a month from 202101: the walk's order of them.
std::vector<std::string> writeTree(const std::string &root, int days, int perDay)
{
  std::vector<fixture::IndexRecord> records(static_cast<std::size_t>(perDay));
  for (int i = 0; i < perDay; ++i) {
    records[i].ofst = static_cast<std::uint32_t>(i);
    records[i].refs = {"R" + std::to_string(i)};
  }
  for (int day = 0; day < days; ++day) {
    const int month = 1 + day / 25, dd = 1 + day % 25;
    fixture::writeDayIndex(root, "2021" + std::string(month < 10 ? "0" : "") + std::to_string(month),
                           (dd < 10 ? "0" : "") + std::to_string(dd) + ".idx", {'M', 1.0f, 1, 8}, records);
  }
  return archive::walkOrder(root);
}

std::string modeName(const std::vector<std::string> &options)
{
  std::string name;
  for (const std::string &option : options)
    name += (name.empty() ? "" : " ") + option;
  return name.empty() ? "default" : name;
}

bool bulk(const std::vector<std::string> &options) { return !options.empty(); }

// catload in the mode `options` on the tree.
std::vector<std::string> catloadRun(const std::vector<std::string> &options, const std::string &tree)
{
  std::vector<std::string> argv{CATLOAD_BIN};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"MIS", tree});
  return argv;
}

// The days the database holds, each checked whole.
std::set<std::string> heldWhole(const testkit::ScratchDatabase &db, long perDay)
{
  std::set<std::string> held;
  for (const auto &[indexDate, rows] : archive::heldByDate(db)) {
    EXPECT_EQ(rows, std::make_pair(1L, perDay)) << indexDate;
    held.insert(indexDate);
  }
  return held;
}

// A run's last lines on standard error say exactly what the database holds:
// in a default run on PostgreSQL, nothing; with --bulk, the days named
// stored, and perhaps days named of unknown outcome (`mayDoubt`).
void expectToldTruly(const testkit::ProcessResult &run, const testkit::ScratchDatabase &db,
                     const std::vector<std::string> &options, const std::vector<std::string> &order, long perDay,
                     bool mayDoubt = false)
{
  const std::set<std::string> held = heldWhole(db, perDay);
  if (!bulk(options)) {
    EXPECT_NE(run.err.find("catload: Nothing of this run was stored.\n"), std::string::npos) << run.err;
    EXPECT_TRUE(held.empty());
    return;
  }
  const std::set<std::string> stored = archive::toldStored(run.err, order);
  const std::set<std::string> inDoubt = archive::toldInDoubt(run.err);
  if (!mayDoubt) {
    EXPECT_EQ(stored, held) << run.err;
    EXPECT_TRUE(inDoubt.empty()) << run.err;
    return;
  }
  for (const std::string &indexDate : stored)
    EXPECT_EQ(held.count(indexDate), 1u) << indexDate << " told stored, not held: " << run.err;
  for (const std::string &indexDate : held)
    EXPECT_EQ(stored.count(indexDate) + inDoubt.count(indexDate), 1u)
        << indexDate << " held, told neither stored nor of unknown outcome: " << run.err;
}

class CatloadOutcome : public testkit::BackendTest {
protected:
  // threeWorkers: with --jobs 3 besides --jobs 2, where two do not stand for many.
  std::vector<std::vector<std::string>> modes(bool threeWorkers = true) const
  {
    // A default run on SQLite commits each statement: its last line names no days.
    std::vector<std::vector<std::string>> all{{"--bulk"}, {"--bulk", "--jobs", "2"}};
    if (threeWorkers)
      all.push_back({"--bulk", "--jobs", "3"});
    if (pg())
      all.insert(all.begin(), std::vector<std::string>{});
    return all;
  }

  testkit::TempDir tree, output;
};

// The trace fails at its first line, while workers hold days: the run
// hears each of them to its end and names exactly the days they stored.
TEST_P(CatloadOutcome, AnUnwritableTraceEndsTheRunNamingExactlyTheDaysStored)
{
  constexpr int days = 60, perDay = 400;
  const std::vector<std::string> order = writeTree(tree.path(), days, perDay);
  for (const std::vector<std::string> &options : modes()) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(modeName(options) + " round " + std::to_string(round));
      db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
      std::vector<std::string> args = options;
      args.insert(args.end(), {"MIS", tree.path()});
      testkit::ProcessOptions full = testkit::withSecfile(db().secfile());
      full.stdoutPath = "/dev/full";
      full.timeoutSeconds = 30;
      const testkit::ProcessResult run = testkit::runTool(CATLOAD_BIN, args, full);
      if (run.timedOut) {
        ADD_FAILURE() << "still running 30 s after its trace failed: " << run.err;
        continue;
      }
      EXPECT_EQ(run.status, 255) << run.err;
      EXPECT_NE(run.err.find("catload: The trace could not be written; the run stops.\n"), std::string::npos)
          << run.err;
      expectToldTruly(run, db(), options, order, perDay);
    }
  }
}

// A reader that went away is a trace that cannot be written, as a full disk
// is: not a signal that ends the run without a word.
TEST_P(CatloadOutcome, AReaderGoneEndsTheRunNamingExactlyTheDaysStored)
{
  constexpr int days = 60, perDay = 400;
  const std::vector<std::string> order = writeTree(tree.path(), days, perDay);
  for (const std::vector<std::string> &options : modes()) {
    SCOPED_TRACE(modeName(options));
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    testkit::ProcessOptions gone = testkit::withSecfile(db().secfile());
    gone.stdoutFd = ends[1];
    gone.timeoutSeconds = 30;
    const testkit::ProcessResult run = testkit::runTool(CATLOAD_BIN, args, gone);
    close(ends[1]);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_EQ(run.status, 255) << run.err;
    EXPECT_NE(run.err.find("catload: The trace could not be written; the run stops.\n"), std::string::npos) << run.err;
    expectToldTruly(run, db(), options, order, perDay);
  }
}

// Whether a thread of the process waits in a write to its standard output.
bool writingStandardOutput(int pid)
{
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string fd;
    if (in >> number >> fd && (number == SYS_write || number == SYS_writev) && fd == "0x1")
      return true;
  }
  return false;
}

// A run whose standard output is a pipe of 4 kB nobody reads, begun and
// waited for until it waits on that pipe (20 s at most after that). The
// test keeps the pipe's write end, which it shares with the run as any
// other writer of the pipe would.
struct FullPipeRun {
  FullPipeRun(const std::vector<std::string> &argv, const std::string &secfile, const std::string &outputPath)
      : ends(pipeWithRoom(4096)), run(argv, options(secfile, ends[1]), outputPath)
  {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!writingStandardOutput(run.pid()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
  }
  ~FullPipeRun()
  {
    close(ends[0]);
    close(ends[1]);
  }
  bool waiting() const { return writingStandardOutput(run.pid()); }
  bool leftNonBlocking() const { return (fcntl(ends[1], F_GETFL) & O_NONBLOCK) != 0; }
  // The test's write end: once the run has ended too, its reader meets the end.
  void closeWriteEnd()
  {
    close(ends[1]);
    ends[1] = -1;
  }

  static std::array<int, 2> pipeWithRoom(int bytes)
  {
    std::array<int, 2> pipeEnds{-1, -1};
    EXPECT_EQ(pipe2(pipeEnds.data(), O_CLOEXEC), 0);
    fcntl(pipeEnds[1], F_SETPIPE_SZ, bytes);
    return pipeEnds;
  }
  static testkit::ProcessOptions options(const std::string &secfile, int out)
  {
    testkit::ProcessOptions piped = testkit::withSecfile(secfile);
    piped.stdoutFd = out;
    piped.timeoutSeconds = 20;
    return piped;
  }

  std::array<int, 2> ends;
  testkit::BackgroundProcess run;
};

// A run whose trace fills a pipe nobody reads waits on it; the first stop
// signal still ends it, says the trace was dropped, and says truly what is
// stored.
TEST_P(CatloadOutcome, AStopWhileTheTraceWaitsOnAFullPipeEndsTheRunTellingTruly)
{
  constexpr int days = 300, perDay = 20; // a trace well past the pipe's room
  const std::vector<std::string> order = writeTree(tree.path(), days, perDay);
  for (const std::vector<std::string> &options : modes(false)) {
    SCOPED_TRACE(modeName(options));
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    const std::vector<std::string> argv = catloadRun(options, tree.path());
    FullPipeRun piped(argv, db().secfile(), output / "run.out");
    ASSERT_TRUE(piped.waiting()) << "the run never waited on its full standard output";
    piped.run.signal(SIGTERM);
    const testkit::ProcessResult result = piped.run.wait();
    EXPECT_FALSE(piped.leftNonBlocking()) << "the run left its standard output non-blocking";
    if (result.timedOut) {
      ADD_FAILURE() << "still running 20 s after SIGTERM: " << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 255) << result.err;
    EXPECT_NE(result.err.find("catload: Stopped by SIGTERM.\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("catload: The rest of the trace was dropped: standard output was not being read.\n"),
              std::string::npos)
        << result.err;
    // The stop cancels a commit on its way: its day may be of unknown outcome.
    expectToldTruly(result, db(), options, order, perDay, true);
  }
}

// Everything read from `fd` until every writer has closed it, from `after` on.
class LateReader {
public:
  LateReader(int fd, std::chrono::milliseconds after)
      : thread_([this, fd, after] {
          std::this_thread::sleep_for(after);
          char buffer[65536];
          for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
              text_.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
              return;
          }
        })
  {
  }
  ~LateReader()
  {
    if (thread_.joinable())
      thread_.join();
  }
  std::string text()
  {
    thread_.join();
    return text_;
  }

private:
  std::string text_;
  std::thread thread_;
};

// The lines a run's standard error ends with from "catload: Stopped by ...",
// as standard output has them: without the tool's name.
std::vector<std::string> lastLinesTold(const std::string &err)
{
  std::vector<std::string> told;
  bool from = false;
  for (const std::string &line : testkit::lines(err)) {
    from = from || line.rfind("catload: Stopped by ", 0) == 0;
    if (from && line.rfind("catload: ", 0) == 0)
      told.push_back(line.substr(9));
  }
  return told;
}

// A pipe full only for a while, its reader slow to begin (a pager, `| sleep
// 0.3; cat`): the stopped run waits for it, and it gets the whole trace,
// every stored day's line and the true last lines, nothing dropped.
TEST_P(CatloadOutcome, AStopWhileTheTraceWaitsOnASlowReaderKeepsTheWholeTrace)
{
  constexpr int days = 300, perDay = 20;
  const std::vector<std::string> order = writeTree(tree.path(), days, perDay);
  for (const std::vector<std::string> &options : modes(false)) {
    SCOPED_TRACE(modeName(options));
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    const std::vector<std::string> argv = catloadRun(options, tree.path());
    FullPipeRun piped(argv, db().secfile(), output / "run.out");
    ASSERT_TRUE(piped.waiting()) << "the run never waited on its full standard output";
    piped.run.signal(SIGTERM);
    LateReader reader(piped.ends[0], 300ms);
    const testkit::ProcessResult result = piped.run.wait();
    EXPECT_FALSE(piped.leftNonBlocking()) << "the run left its standard output non-blocking";
    piped.closeWriteEnd();
    const std::string trace = reader.text();
    ASSERT_FALSE(result.timedOut) << "still running 20 s after SIGTERM: " << result.err;
    EXPECT_EQ(result.status, 255) << result.err;
    EXPECT_EQ(result.err.find("The rest of the trace was dropped"), std::string::npos) << result.err;
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    // The days in the walk's order, none left out before the last traced.
    const std::vector<std::string> traced = testkit::lines(trace);
    std::size_t idx = 0;
    for (const std::string &line : traced)
      if (line.rfind("\tidx: ", 0) == 0) {
        ASSERT_LT(idx, order.size());
        EXPECT_EQ(line, "\tidx: " + order[idx].substr(6) + ".idx");
        ++idx;
      }
    EXPECT_GT(idx, 0u);
    const std::vector<std::string> told = lastLinesTold(result.err);
    ASSERT_GE(told.size(), 2u) << result.err;
    EXPECT_EQ(told.front(), "Stopped by SIGTERM.");
    ASSERT_GE(traced.size(), told.size());
    EXPECT_EQ(std::vector<std::string>(traced.end() - static_cast<long>(told.size()), traced.end()), told) << trace;
    if (bulk(options)) {
      EXPECT_EQ(occurrences(trace, "\t\tstored: "), archive::toldStored(result.err, order).size()) << trace;
    }
    expectToldTruly(result, db(), options, order, perDay, true);
  }
}

// A second signal ends the run at once, and leaves the pipe it shares with
// others blocking, as it found it.
TEST_P(CatloadOutcome, ASecondStopEndsAtOnceAndLeavesStandardOutputAsItWas)
{
  writeTree(tree.path(), 300, 20);
  FullPipeRun piped({CATLOAD_BIN, "--bulk", "MIS", tree.path()}, db().secfile(), output / "run.out");
  ASSERT_TRUE(piped.waiting()) << "the run never waited on its full standard output";
  // Both wait while the run is stopped, and come together when it goes on:
  // the first makes the pipe non-blocking, the second ends the run before
  // it could have ended by itself.
  kill(piped.run.pid(), SIGSTOP);
  piped.run.signal(SIGTERM);
  piped.run.signal(SIGINT);
  kill(piped.run.pid(), SIGCONT);
  const testkit::ProcessResult result = piped.run.wait();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 255) << result.err;
  EXPECT_NE(result.err.find("catload: stopped at once by a second signal\n"), std::string::npos) << result.err;
  EXPECT_FALSE(piped.leftNonBlocking()) << "the run left its standard output non-blocking";
}

// A standard output handed down non-blocking is the caller's: a stopped run
// waits on it as on any pipe, and leaves its flag as it found it.
TEST_P(CatloadOutcome, AStopLeavesAStandardOutputHandedDownNonBlockingAsItWas)
{
  writeTree(tree.path(), 300, 20);
  std::array<int, 2> ends = FullPipeRun::pipeWithRoom(4096);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
  testkit::BackgroundProcess run({CATLOAD_BIN, "--bulk", "MIS", tree.path()},
                                 FullPipeRun::options(db().secfile(), ends[1]), output / "run.out");
  std::this_thread::sleep_for(500ms);
  run.signal(SIGTERM);
  const testkit::ProcessResult result = run.wait();
  EXPECT_FALSE(result.timedOut) << result.err;
  EXPECT_EQ(result.status, 255) << result.err;
  EXPECT_NE(fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0) << "the run took the flag it was handed away";
  close(ends[0]);
  close(ends[1]);
}

// A terminal whose output is suspended (Ctrl-S, a stalled link) holds a
// write with no end, and no flag makes it let go: a stopped run ends all
// the same, a bounded time after the signal, and says why.
TEST(CatloadStopDeadline, AStopWhileTheTraceWaitsOnASuspendedTerminalStillEnds)
{
  testkit::SqliteFile db;
  testkit::TempDir tree, output;
  // A trace well past what a terminal holds, with --bulk too.
  writeTree(tree.path(), 4000, 1);
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--bulk"}}) {
    SCOPED_TRACE(modeName(options));
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(screen, 0);
    const std::vector<std::string> argv = catloadRun(options, tree.path());
    testkit::ProcessOptions onTerminal = FullPipeRun::options(db.secfile(), screen);
    onTerminal.timeoutSeconds = 30;
    testkit::BackgroundProcess run(argv, onTerminal, output / "run.out");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!writingStandardOutput(run.pid()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(writingStandardOutput(run.pid())) << "the run never waited on its terminal";
    run.signal(SIGTERM);
    const testkit::ProcessResult result = run.wait();
    EXPECT_FALSE(result.timedOut) << "still running 30 s after SIGTERM: " << result.err;
    EXPECT_EQ(result.status, 255) << result.err;
    EXPECT_NE(result.err.find("catload: stopped at once: the run had not ended 12 s after the stop signal\n"),
              std::string::npos)
        << result.err;
    close(screen);
    close(terminal);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadOutcome, ::testing::Values("sqlite", "pgsql"));

// A stop ends a wait for SQLite's lock, held by another session, as it ends
// a wait for a server: at once, the stop named as the reason.
TEST(CatloadOutcomeLite, AStopEndsAWaitForTheDatabasesLock)
{
  testkit::SqliteFile file;
  testkit::TempDir tree, output;
  writeTree(tree.path(), 5, 2);
  sqlite3 *holder = nullptr;
  ASSERT_EQ(sqlite3_open(file.path().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const std::vector<std::string> &options : {std::vector<std::string>{}, {"--bulk"}, {"--skip-loaded"}}) {
    SCOPED_TRACE(modeName(options));
    const std::vector<std::string> argv = catloadRun(options, tree.path());
    testkit::ProcessOptions process = testkit::withSecfile(file.secfile());
    process.unset.push_back("QELDB_SERVER_TIMEOUT");
    process.timeoutSeconds = 30; // the lock is waited for far longer than this
    testkit::BackgroundProcess run(argv, process, output / ("run" + std::to_string(options.size())));
    std::this_thread::sleep_for(300ms); // into the wait, whichever statement it is
    run.signal(SIGTERM);
    const testkit::ProcessResult result = run.wait();
    EXPECT_FALSE(result.timedOut) << "still waiting for the lock 30 s after SIGTERM";
    EXPECT_EQ(result.status, 255) << result.err;
    EXPECT_NE(result.err.find("catload: Stopped by SIGTERM.\n"), std::string::npos) << result.err;
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(file.count("kr_mainindex_def"), 0);
}

// The client backends of the test's own database but the asking one: the run's sessions.
std::vector<int> runBackends(const testkit::PgScratchDb &pg)
{
  std::vector<int> pids;
  for (const auto &row : pg.query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND backend_type = 'client backend' AND pid <> pg_backend_pid() ORDER BY pid"))
    pids.push_back(std::stoi(row[0]));
  return pids;
}

// A backend stopped as by a debugger or a frozen host; resumed whatever the
// test's outcome, so that it can end and the database be dropped.
class StoppedBackend {
public:
  explicit StoppedBackend(int pid) : pid_(pid), stopped_(kill(pid, SIGSTOP) == 0) {}
  ~StoppedBackend() { resume(); }
  StoppedBackend(const StoppedBackend &) = delete;
  StoppedBackend &operator=(const StoppedBackend &) = delete;
  bool stopped() const { return stopped_; }
  void resume()
  {
    if (stopped_)
      kill(pid_, SIGCONT);
    stopped_ = false;
  }

private:
  int pid_;
  bool stopped_;
};

// A stop while one backend of the run does not answer ends the run within
// the few seconds a cancel is given, not after QELDB_SERVER_TIMEOUT's
// default of ten minutes; what it names stored is held, and what else is
// held it names of unknown outcome. A day file held far ahead keeps the run
// from ending before it is stopped.
TEST(CatloadOutcomePg, AStopWhileABackendDoesNotAnswerEndsTheRunWithinSeconds)
{
  QEL_REQUIRE_POSTGRES();
  constexpr int days = 150, perDay = 1000;
  testkit::TempDir tree, output;
  const std::vector<std::string> order = writeTree(tree.path(), days, perDay);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{}, {"--bulk"}, {"--bulk", "--jobs", "2"}}) {
    SCOPED_TRACE(modeName(options));
    testkit::ScratchDatabase db("pgsql");
    testkit::OpenHeld farAhead(archive::dayFile(tree.path(), order[days - 10]));
    const std::vector<std::string> argv = catloadRun(options, tree.path());
    testkit::ProcessOptions processOptions = testkit::withSecfile(db.secfile());
    processOptions.unset.push_back("QELDB_SERVER_TIMEOUT");
    processOptions.timeoutSeconds = 30;
    testkit::BackgroundProcess run(argv, processOptions, output / ("run" + std::to_string(options.size())));
    const std::string progress = bulk(options) ? "\t\tstored: " : "\tidx: ";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (occurrences(run.outputSoFar(), progress) < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    const std::vector<int> backends = runBackends(db.pgsql());
    ASSERT_EQ(backends.size(), options.size() == 3 ? 2u : 1u);
    StoppedBackend stopped(backends.front());
    ASSERT_TRUE(stopped.stopped());
    // The run goes on to its next call of the backend, and waits there.
    std::this_thread::sleep_for(300ms);
    run.signal(SIGTERM);
    run.waitUntilTaken(SIGTERM);
    farAhead.release();
    const testkit::ProcessResult result = run.wait();
    if (result.timedOut) {
      ADD_FAILURE() << "still running 30 s after SIGTERM: " << result.err;
      continue;
    }
    EXPECT_EQ(result.status, 255) << result.err;
    EXPECT_NE(result.err.find("catload: Stopped by SIGTERM.\n"), std::string::npos) << result.err;
    // The backend resumed ends its session, committing only what it had been told to commit.
    stopped.resume();
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !runBackends(db.pgsql()).empty() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    expectToldTruly(result, db, options, order, perDay, true);
  }
}

// Days without records wait for their shared commit in the client, not in
// a transaction open on the server: a server that ends sessions idle in a
// transaction after 20 ms ends none of the run's, also while a day file
// held far ahead keeps the run waiting with days gathered for a commit.
TEST(CatloadOutcomePg, DaysWithoutRecordsKeepNoSessionIdleInATransaction)
{
  QEL_REQUIRE_POSTGRES();
  constexpr int days = 2000;
  testkit::TempDir tree, output;
  for (int day = 0; day < days; ++day)
    fixture::writeEmptyDay(tree.path(), 210100, day);
  const std::vector<std::string> order = archive::walkOrder(tree.path());
  for (const std::vector<std::string> &options : {std::vector<std::string>{"--bulk"}, {"--bulk", "--jobs", "2"}}) {
    SCOPED_TRACE(modeName(options));
    testkit::PgScratchDb pg;
    pg.exec("ALTER DATABASE " + pg.name() + " SET idle_in_transaction_session_timeout = '20ms'");
    testkit::OpenHeld held(archive::dayFile(tree.path(), order[30]));
    const std::vector<std::string> argv = catloadRun(options, tree.path());
    testkit::ProcessOptions processOptions = testkit::withSecfile(pg.secfile());
    processOptions.timeoutSeconds = 60;
    testkit::BackgroundProcess run(argv, processOptions, output / ("run" + std::to_string(options.size())));
    EXPECT_TRUE(held.waitUntilWaitedFor(60));
    // Well past the server's limit.
    std::this_thread::sleep_for(200ms);
    held.release();
    const testkit::ProcessResult result = run.wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(pg.count("kr_mainindex_def"), days);
  }
}

} // namespace
