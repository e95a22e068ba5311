// The server watch: one thread watches every connection of the process; a
// cancel that comes too late for its call closes the connection instead of
// ending the next statement; a commit answered after its deadline stays
// stored and is never told unanswered; the cancel request's own wait is
// bounded when nothing behind the server's socket answers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TBulkWriter.hxx"
#include "capture.h"
#include "databases.h"
#include "index_fixture.h"
#include "pg_relay.h"
#include "process.h"
#include "qeldb"

namespace {

constexpr int limitSeconds = 3;
const std::string limitText = std::to_string(limitSeconds) + " s";
// An answer held back this long comes after the deadline and well before
// the watch would shut the socket (the limit again, as the limit is short).
constexpr int lateAnswerMs = limitSeconds * 1000 + 1500;

// The threads of this process.
int threadCount()
{
  int count = 0;
  if (DIR *tasks = opendir("/proc/self/task")) {
    while (const dirent *entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

std::string failureOf(const std::function<void()> &call)
{
  try {
    call();
  } catch (const std::exception &error) {
    return error.what();
  }
  return "(no failure)";
}

// Statements of the test database that still run pg_sleep: a statement the
// watch only cut off runs on, one the server cancelled does not.
std::string stillSleeping(const testkit::PgScratchDb &pg)
{
  return pg.query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                  "AND state = 'active' AND query LIKE 'SELECT pg_sleep(600)%'")[0][0];
}

class ServerWatch : public ::testing::Test {
protected:
  void SetUp() override
  {
    QEL_REQUIRE_POSTGRES();
    pg_ = std::make_unique<testkit::PgScratchDb>();
    setenv("QELDB_SERVER_TIMEOUT", std::to_string(limitSeconds).c_str(), 1);
  }
  void TearDown() override { unsetenv("QELDB_SERVER_TIMEOUT"); }

  testkit::PgScratchDb &pg() { return *pg_; }
  // A parameter file that reaches the test database through the relay.
  std::string secfileThrough(const testkit::PgRelay &relay)
  {
    testkit::PgScratchDb::Login login = pg().login();
    login.host = relay.host();
    fixture::writeFile(dir_ / "relayed", pg().secfileText(login));
    return dir_ / "relayed";
  }

  testkit::TempDir dir_;

private:
  std::unique_ptr<testkit::PgScratchDb> pg_;
};

TEST_F(ServerWatch, OneThreadWatchesEveryConnection)
{
  constexpr int connections = 6;
  testkit::StreamCapture err(std::cerr); // what the closed connections' ends print
  std::vector<std::unique_ptr<TDatabase>> dbs;
  dbs.push_back(std::make_unique<TDatabase>(pg().secfile()));
  ASSERT_TRUE(dbs.back()->IsOpen());
  const int withFirst = threadCount();
  for (int i = 1; i < connections; ++i) {
    dbs.push_back(std::make_unique<TDatabase>(pg().secfile()));
    ASSERT_TRUE(dbs.back()->IsOpen());
  }
  EXPECT_EQ(threadCount(), withFirst);

  // Every connection's wait at once, each ended by the one watch.
  std::vector<std::string> failures(connections);
  std::vector<std::thread> callers;
  for (int i = 0; i < connections; ++i)
    callers.emplace_back([&, i] { failures[i] = failureOf([&] { dbs[i]->ExecSql("SELECT pg_sleep(600)"); }); });
  for (std::thread &caller : callers)
    caller.join();
  for (const std::string &failure : failures)
    EXPECT_EQ(failure, "No answer from the server in " + limitText +
                           " while waiting for the statement; the connection was closed.");
  EXPECT_EQ(stillSleeping(pg()), "0");
  dbs.clear();
  EXPECT_EQ(threadCount(), withFirst);
}

// The answer comes after the deadline, before the cancel reaches the server:
// the call succeeds, and the cancel, which the relay passes on only once the
// next statement is sent, must not end that statement as a server error.
TEST_F(ServerWatch, ACancelTooLateForItsCallClosesTheConnection)
{
  testkit::StreamCapture err(std::cerr); // what the closed connection's end prints
  testkit::PgRelay relay(lateAnswerMs);
  TDatabase db(secfileThrough(relay));
  ASSERT_TRUE(db.IsOpen());
  relay.delayNextAnswer();
  db.ExecSql("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('M', '20210110')");

  const std::string failure = failureOf([&] { db.ExecSql("SELECT pg_sleep(3)"); });
  EXPECT_EQ(failure, "The server watch closed the connection after the wait for the statement passed " + limitText +
                         "; nothing was sent on it after that.");
  EXPECT_EQ(failure.find("canceling statement"), std::string::npos);
}

// A commit answered after its deadline is stored and told stored; the
// connection the watch then closed says so at its next call, and does not
// say the commit went unanswered.
TEST_F(ServerWatch, ACommitAnsweredLateIsStoredAndTheNextCallSaysTheWatchClosedTheConnection)
{
  testkit::StreamCapture err(std::cerr); // what the closed connection's end prints
  testkit::PgRelay relay(lateAnswerMs);
  TDatabase db(secfileThrough(relay));
  ASSERT_TRUE(db.IsOpen());
  {
    TBulkWriter writer(db);
    // The transaction's BEGIN goes right before its first statements: a
    // query first has it answered in time, so that the late answer is the commit's.
    writer.CountRows("SELECT 0");
    writer.BeginDay("M", "20210110");
    relay.delayNextAnswer();
    EXPECT_EQ(writer.CommitDay(), 0);
    EXPECT_EQ(pg().count("kr_mainindex_def"), 1);

    const std::string failure = failureOf([&] {
      writer.BeginDay("M", "20210111");
      writer.CommitDay();
    });
    EXPECT_EQ(failure, "The server watch closed the connection after the wait for the day's lock and commit passed " +
                           limitText + "; nothing was sent on it after that.");
    EXPECT_EQ(failure.find("No answer"), std::string::npos);
  }
}

// Nothing behind the server's socket answers, the place cancel requests go
// to included: the call ends after the grace with the watch's words, no
// thread is left waiting for the cancel request, and the watch goes on
// serving other connections meanwhile.
TEST_F(ServerWatch, TheCancelRequestsWaitIsBoundedWhenTheServerIsStopped)
{
  testkit::StreamCapture err(std::cerr); // what the closed connections' ends print
  testkit::PgRelay relay;
  TDatabase stoppedDb(secfileThrough(relay));
  ASSERT_TRUE(stoppedDb.IsOpen());
  TDatabase otherDb(pg().secfile());
  ASSERT_TRUE(otherDb.IsOpen());
  const int before = threadCount();

  relay.stop();
  std::string otherFailure;
  std::thread other([&] { otherFailure = failureOf([&] { otherDb.ExecSql("SELECT pg_sleep(600)"); }); });
  const std::string failure = failureOf([&] { stoppedDb.ExecSql("SELECT 1"); });
  other.join();
  EXPECT_EQ(failure, "No answer from the server in " + limitText +
                         " while waiting for the statement; the connection was closed.");
  EXPECT_EQ(otherFailure, "No answer from the server in " + limitText +
                              " while waiting for the statement; the connection was closed.");
  EXPECT_EQ(threadCount(), before);
  relay.resume();
}

// Over TCP the cancel request goes to the address the connection was made
// to, and the server ends the statement.
TEST_F(ServerWatch, ACancelOverTcpEndsTheStatementAtTheServer)
{
  testkit::StreamCapture err(std::cerr); // what the closed connection's end prints
  testkit::PgRelay relay(0, testkit::PgRelay::Listen::Tcp);
  const std::string secfile = secfileThrough(relay);
  const char *portBefore = std::getenv("PGPORT");
  const std::string savedPort = portBefore ? portBefore : "";
  setenv("PGPORT", std::to_string(relay.port()).c_str(), 1);
  TDatabase db(secfile);
  if (portBefore)
    setenv("PGPORT", savedPort.c_str(), 1);
  else
    unsetenv("PGPORT");
  ASSERT_TRUE(db.IsOpen());

  const std::string failure = failureOf([&] { db.ExecSql("SELECT pg_sleep(600)"); });
  EXPECT_EQ(failure, "No answer from the server in " + limitText +
                         " while waiting for the statement; the connection was closed.");
  EXPECT_EQ(stillSleeping(pg()), "0");
}

// A process that may start no more threads: the database is not opened,
// and the reason is told; nothing ends the process.
TEST_F(ServerWatch, AWatchThatCannotStartIsToldAndTheDatabaseStaysClosed)
{
  static std::string secfile;
  chmod(dir_.path().c_str(), 0755);
  secfile = dir_ / "readable";
  fixture::writeFile(secfile, pg().secfileText());
  chmod(secfile.c_str(), 0644);
  auto openWithoutThreads = [](void *) {
    // As user nobody, who may then run no process or thread besides this one.
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0)
      return 2;
    testkit::StreamCapture err(std::cerr);
    TDatabase db(secfile);
    const bool told = err.text().find("The server watch could not be started: ") != std::string::npos;
    return !db.IsOpen() && told ? 0 : 1;
  };
  EXPECT_EQ(testkit::runInChild(true, openWithoutThreads, nullptr), 0);
}

} // namespace
