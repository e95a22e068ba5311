// Faults in the middle of an import: a cut PostgreSQL connection, a killed
// catload on SQLite, and another process holding the SQLite write lock.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pqxx/pqxx>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Ten day files of `perDay` records each, one reference per record.
long writeTree(const std::string &root, int perDay)
{
  // All ten days are written from this one list; within a day the records differ in offset and
  // reference.
  std::vector<fixture::IndexRecord> records(static_cast<std::size_t>(perDay));
  for (int r = 0; r < perDay; ++r) {
    records[r].pages = 1;
    records[r].ofst = static_cast<std::uint32_t>(r);
    records[r].refs = {"REF" + std::to_string(r)};
  }
  for (int day = 10; day < 20; ++day)
    fixture::writeDayIndex(root, "202101", std::to_string(day) + ".idx", {'M', 1.0f, 1, 12}, records);
  // Counts records alone. Each day file adds one row to kr_mainindex_def, so 400 records a day
  // return 4000 while a full import runs 4010 statements.
  return 10L * perDay;
}

long countLines(const std::string &text, const std::string &prefix)
{
  // Works on the text in place, without splitting it into lines. A match counts at the start of
  // the text or right after a line break, so the prefix inside a line is passed over.
  long count = 0;
  for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; ++at)
    if (at == 0 || text[at - 1] == '\n')
      ++count;
  return count;
}

// Waits, for at most ten seconds, until the trace shows `statements` record statements.
bool waitForStatements(const testkit::BackgroundProcess &process, long statements)
{
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    // The space at the end of the prefix leaves out the statements for kr_mainindex_def.
    if (countLines(process.outputSoFar(), "INSERT INTO kr_mainindex ") >= statements)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Faults, PostgresConnectionCutMidRunStoresNothing)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir dir;
  // 50000 records keep the import busy long after the 500 statements waited for; with a small tree
  // the commit could be over before the connection is cut.
  writeTree(dir / "tree", 5000);
  testkit::BackgroundProcess catload({CATLOAD_BIN, "MIS", dir / "tree"}, testkit::withSecfile(pg.secfile()), dir / "trace");
  ASSERT_TRUE(waitForStatements(catload, 500));

  pqxx::connection admin(pg.connectionString());
  pqxx::nontransaction cut(admin);
  // Ends the other sessions on the scratch database and spares the one that asks.
  const pqxx::result killed = cut.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = " +
                                       cut.quote(pg.name()) + " AND pid <> pg_backend_pid()");
  // Exactly one session may be found, that of catload. None would mean that it had already
  // finished.
  ASSERT_EQ(killed.size(), 1u);

  const testkit::ProcessResult result = catload.wait();
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find("catload: "), std::string::npos) << result.err;
  // The rows were inserted in a transaction still open when the session ended, so the server
  // rolled them back.
  EXPECT_EQ(pg.count("kr_mainindex_def"), 0);
  EXPECT_EQ(pg.count("kr_mainindex"), 0);
}

TEST(Faults, KilledImportKeepsEveryExecutedStatementOnSqlite)
{
  testkit::SqliteFile file;
  testkit::TempDir dir;
  const long records = writeTree(dir / "tree", 400);
  testkit::BackgroundProcess catload({CATLOAD_BIN, "MIS", dir / "tree"}, testkit::withSecfile(file.secfile()), dir / "trace");
  ASSERT_TRUE(waitForStatements(catload, 300));
  catload.signal(SIGKILL);
  const testkit::ProcessResult killed = catload.wait();
  // 137, the shell's convention for a process ended by a signal. An import that finished before
  // the signal fails here instead of passing unnoticed.
  ASSERT_EQ(killed.status, 128 + SIGKILL);

  // Each statement is on the trace before it runs: all but the last shown must be stored.
  const long shown = countLines(killed.out, "INSERT INTO ");
  const long stored = file.count("kr_mainindex") + file.count("kr_mainindex_def");
  // The kill can fall between the trace line and its statement. With 301 lines shown, 300 or 301
  // rows are right.
  EXPECT_GE(stored, shown - 1);
  EXPECT_LE(stored, shown);
  EXPECT_EQ(file.query("PRAGMA integrity_check"), (testkit::Rows{{"ok"}}));

  const testkit::ProcessResult again =
      testkit::runProcess({CATLOAD_BIN, "MIS", dir / "tree"}, testkit::withSecfile(file.secfile()));
  EXPECT_EQ(again.status, 0);
  // The second run skips nothing: it adds all 4000 records and 10 day rows to what the killed run
  // left.
  EXPECT_EQ(file.count("kr_mainindex") + file.count("kr_mainindex_def"), stored + records + 10);
}

TEST(Faults, ImportWaitsForAnotherWriterOnSqlite)
{
  testkit::SqliteFile file;
  testkit::TempDir dir;
  const long records = writeTree(dir / "tree", 20);
  // The child reports through this pipe once it holds the lock. Without that, the import could
  // start first and never have to wait.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sqlite3 *db = nullptr;
    sqlite3_open(file.path().c_str(), &db);
    const int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    (void)!write(ready[1], rc == SQLITE_OK ? "y" : "n", 1);
    // Has to stay below catload's busy timeout, or the import would give up instead of waiting.
    std::this_thread::sleep_for(1500ms);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Leaves at once, so the child does not go on to run the rest of the tests as a second copy of
    // the test program.
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  const testkit::ProcessResult result =
      testkit::runProcess({CATLOAD_BIN, "MIS", dir / "tree"}, testkit::withSecfile(file.secfile()));
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find("SQLITE error"), std::string::npos) << result.out;
  EXPECT_EQ(file.count("kr_mainindex"), records);
  EXPECT_EQ(file.count("kr_mainindex_def"), 10);
}

} // namespace
