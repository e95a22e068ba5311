// Runs that store less than they trace, or nothing, end with status 255 and
// say what is stored: failed commits, SQLite statements that do not land,
// trees that cannot be read, output that cannot be written.
#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// Runs the tools as child processes against scratch databases and small index trees that are set
// up to fail in a chosen way, then checks exit status, output and row counts. The usual path is:
// build a tree with writeDay, arrange the failure, run catload, and hand its result to
// expectFailureLines. A failed default run on PostgreSQL leaves nothing behind because its rows
// share one transaction, while on SQLite the statements before the failure stay. The message
// constants carry that difference and Failures::stored() picks the right one. Tests that depend on
// file modes run the tool as an unprivileged user, because root is not held back by them.
const std::string nothingStored = "Nothing of this run was stored.";
const std::string statementsStored = "The statements before the failure are stored.";
const std::string notStored = "The statement above was not stored; the run stops.";

using testkit::lines;

// Searching backwards from position 0 can match at the start of the line alone, so this is a
// prefix test. With prefix "A" the lines "A", "AB" and "BA" count as 2.
long countLines(const std::string &text, const std::string &prefix)
{
  long count = 0;
  for (const std::string &line : lines(text))
    count += line.rfind(prefix, 0) == 0;
  return count;
}

// One day of `records` records, one reference each; open to every user, as
// the reader opens it read-write.
void writeDay(const std::string &root, const std::string &month, const std::string &day, int records)
{
  // The records differ in their reference alone; everything else keeps the fixture's defaults.
  std::vector<fixture::IndexRecord> list(static_cast<std::size_t>(records));
  for (int r = 0; r < records; ++r)
    list[r].refs = {"R" + std::to_string(r)};
  // The header announces one reference of at most 8 bytes, which leaves room for the longest one
  // used here, "R999". The mode is set with chmod because a mode given at creation would be cut
  // down by the umask, and the unprivileged runs could then not open the file.
  chmod(fixture::writeDayIndex(root, month, day, {'M', 1.0f, 1, 8}, list).c_str(), 0666);
}

// How a failed run ends: why (a server's message may run on over more
// lines), then what is stored.
void expectFailureLines(const testkit::ProcessResult &result, const std::string &why, const std::string &stored)
{
  // Callers pass `why` as the start of a line and `stored` as a whole line, so a server may add
  // its own text after the reason but nothing may follow the closing statement.
  EXPECT_EQ(result.status, 255);
  const std::vector<std::string> out = lines(result.out);
  // Guards out.back() below, which must not be called on an empty vector. A failed ASSERT leaves
  // this helper and not the calling test, so the caller's own checks still run.
  ASSERT_GE(out.size(), 2u) << result.out;
  EXPECT_EQ(countLines(result.out, why), 1) << result.out;
  EXPECT_EQ(out.back(), stored);
  // The trace went to a pipe, not a terminal: the reason is on standard error too.
  EXPECT_NE(result.err.find("catload: " + why), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("catload: " + stored), std::string::npos) << result.err;
}

// A deferred trigger that lets every statement through and refuses the commit.
void refuseAtCommit(const testkit::PgScratchDb &pg, const std::string &table)
{
  // INITIALLY DEFERRED is what moves the exception from the INSERT to the COMMIT; without it the
  // insert itself would fail and another error path would be tested. The function name is fixed
  // and created without OR REPLACE, so this can be called once per database.
  pg.exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$;"
          "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON " + table +
          " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse()");
}

TEST(FailedCommit, PostgresCommitRefusedByADeferredTrigger)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  refuseAtCommit(pg, "kr_mainindex_def");
  testkit::TempDir tree;
  // One day of three records makes one row for kr_mainindex_def, which carries the trigger, and
  // three for kr_mainindex, which does not.
  writeDay(tree.path(), "202101", "05.idx", 3);
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(pg.secfile()));
  expectFailureLines(result, "The commit failed: ", nothingStored);
  EXPECT_NE(result.out.find("refused at commit"), std::string::npos);
  // Stricter than the check above: the server's text has to follow on the same line as the reason.
  // The two spaces after "ERROR:" are how libpq formats a server message.
  EXPECT_EQ(countLines(result.out, "The commit failed: ERROR:  refused at commit"), 1) << result.out;
  EXPECT_EQ(pg.count("kr_mainindex_def"), 0);
  // No trigger guards this table, so zero rows here show that the refused commit took the record
  // rows down together with the day row.
  EXPECT_EQ(pg.count("kr_mainindex"), 0);
}

TEST(FailedCommit, UsermintSaysNothingOfAUserWhoseCommitFailed)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  refuseAtCommit(pg, "qel_user");
  // The input answers the dialogue: the password, the password again, and the real name.
  const testkit::ProcessResult result =
      testkit::runTool(USERMINT_BIN, {"ann"}, testkit::withSecfile(pg.secfile(), "pw pw Ann\n"));
  EXPECT_EQ(result.status, 255);
  // The INSERT itself succeeds under the deferred trigger, so a success message printed before the
  // commit would show up here.
  EXPECT_EQ(result.out.find("User added"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("refused at commit"), std::string::npos) << result.err;
  EXPECT_EQ(pg.count("qel_user"), 0);
}

TEST(FailedCommit, PostgresConnectionLostWhileCommitting)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  // The server ends the session in the middle of the commit.
  pg.exec("CREATE FUNCTION vanish() RETURNS trigger LANGUAGE plpgsql AS "
          "$$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END$$;"
          "CREATE CONSTRAINT TRIGGER vanish_at_commit AFTER INSERT ON kr_mainindex_def "
          "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION vanish()");
  testkit::TempDir tree;
  writeDay(tree.path(), "202101", "05.idx", 3);
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(pg.secfile()));
  // A connection that drops during COMMIT gives the client no answer, and the commit may or may
  // not have taken effect. The tool therefore must claim neither outcome, unlike in the refused
  // commit above, where the server's error settles it.
  expectFailureLines(result, "The commit's outcome is unknown: ",
                     "Whether this run was stored is not known; look in the database before running it again.");
  EXPECT_NE(result.out.find("Connection lost while committing"), std::string::npos) << result.out;
  // The trigger ends the session before the commit is recorded, so nothing is stored in this case,
  // though the tool has no way to tell.
  EXPECT_EQ(pg.count("kr_mainindex_def"), 0);
}

void liteExec(const std::string &path, const std::string &sql)
{
  // Opened without SQLITE_OPEN_CREATE, so a wrong path fails the test instead of leaving a new,
  // empty database behind.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Returns -1 when the file cannot be opened or the query fails, for instance because a table is
// missing, which keeps that apart from a real count of 0. The query must give one row with a
// number in its first column.
long liteCount(const std::string &path, const std::string &sql)
{
  sqlite3 *db = nullptr;
  long count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, sql.c_str(),
        [](void *result, int, char **values, char **) {
          *static_cast<long *>(result) = std::stol(values[0]);
          // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
          return 0;
        },
        &count, nullptr);
  // The handle is closed after a failed open too, since SQLite may have allocated it even then.
  sqlite3_close(db);
  return count;
}

// A database file with the tables in a folder of its own, and its parameter
// file, both usable by user nobody.
struct LiteInFolder {
  LiteInFolder()
  {
    // SQLite creates its journal next to the database, so the user that writes needs write
    // permission on the folder as well as on the file.
    chmod(dir.path().c_str(), 0777);
    // The temporary SqliteFile lives until the end of this full expression, so its file is still
    // there while it is being read.
    fixture::writeFile(path, fixture::readFile(testkit::SqliteFile().path()));
    chmod(path.c_str(), 0666);
    fixture::writeFile(secfile, testkit::liteSecfileText(path));
    chmod(secfile.c_str(), 0600);
    // With mode 0600 the file can be read by its owner alone, so it has to belong to the user the
    // tool runs as. Giving a file away needs root; a test run without it is reported here.
    if (chown(secfile.c_str(), 65534, 65534) != 0)
      ADD_FAILURE() << "chown";
  }
  // Adds up both tables in one query, so if either is missing the query fails as a whole and the
  // result is -1.
  long rows() const { return liteCount(path, "SELECT (SELECT count(*) FROM kr_mainindex_def) + (SELECT count(*) FROM kr_mainindex)"); }
  // Has to stay the first member: path and secfile are initialised from it, and members are
  // initialised in the order they are declared.
  testkit::TempDir dir;
  std::string path = dir / "archive.db";
  std::string secfile = dir / "secfile";
};

// SQLite statements that do not land stop the run at once; the rows before
// them stay, and nothing after them is tried.
TEST(SqliteStatements, AStatementThatDidNotLandStopsTheRun)
{
  // Each case gets a fresh LiteInFolder, which spoil() damages before the run.
  struct Case {
    const char *name;
    std::function<void(LiteInFolder &)> spoil;
    // The space at the end keeps a code from matching a longer one: "1 " is SQLITE_ERROR, as for a
    // missing table, and does not match 10 or 14. "8 " is SQLITE_READONLY.
    std::string liteError; // the start of the SQLite result code catload reports
  };
  const Case cases[] = {
      {"database without the tables",
       [](LiteInFolder &lite) { liteExec(lite.path, "DROP TABLE kr_mainindex_def; DROP TABLE kr_mainindex"); }, "1 "},
      {"read-only database file", [](LiteInFolder &lite) { chmod(lite.path.c_str(), 0444); }, "8 "},
      {"read-only folder", [](LiteInFolder &lite) { chmod(lite.dir.path().c_str(), 0555); }, ""},
  };
  testkit::TempDir tree;
  chmod(tree.path().c_str(), 0755);
  writeDay(tree.path(), "202101", "05.idx", 3);
  testkit::ProcessOptions asNobody;
  // Root could write to the 0444 file and into the 0555 folder, and those cases would then not
  // fail.
  asNobody.unprivileged = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LiteInFolder lite;
    c.spoil(lite);
    const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(lite.secfile, asNobody));
    // The modes are opened up again before rows() reads the file.
    chmod(lite.dir.path().c_str(), 0777);
    chmod(lite.path.c_str(), 0666);
    expectFailureLines(result, notStored, statementsStored);
    EXPECT_EQ(countLines(result.out, "SQLITE error: " + c.liteError), 1) << result.out;
    // The tree calls for four inserts, one day row and three record rows. A statement is traced
    // before it runs, so the failed one is the single line seen.
    EXPECT_EQ(countLines(result.out, "INSERT INTO "), 1) << "nothing after the failed statement is tried";
    // Without the tables rows() gives -1, in the other two cases 0.
    EXPECT_LE(lite.rows(), 0);
  }
}

TEST(SqliteStatements, FullDiskStopsAtTheFirstStatementNotStored)
{
  testkit::SqliteFile db;
  testkit::TempDir tree;
  // Two days of 1000 records each make 2000 record rows and 2 day rows, 2002 statements in a full
  // run.
  for (int day = 10; day < 12; ++day)
    writeDay(tree.path(), "202101", std::to_string(day) + ".idx", 1000);
  testkit::ProcessOptions options;
  struct stat info;
  ASSERT_EQ(stat(db.path().c_str(), &info), 0);
  // Lets the database grow by 12288 bytes beyond its present size, far too little for 2002 rows,
  // so the limit is met in the middle of the run.
  options.fileSizeLimit = info.st_size + 12 * 1024;
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db.secfile(), options));
  expectFailureLines(result, notStored, statementsStored);
  // Every statement on the trace is stored, except the last one, which failed.
  const long traced = countLines(result.out, "INSERT INTO ");
  EXPECT_EQ(db.count("kr_mainindex") + db.count("kr_mainindex_def"), traced - 1);
  // A full trace would have 2002 lines; fewer show that the run stopped early.
  EXPECT_LT(traced, 2002);
  // The write that failed must not leave a half-changed database behind.
  EXPECT_EQ(db.query("PRAGMA integrity_check"), (testkit::Rows{{"ok"}}));
}

TEST(SqliteStatements, AnotherWriterPastTheBusyTimeoutStopsTheRun)
{
  testkit::SqliteFile db;
  testkit::TempDir tree;
  writeDay(tree.path(), "202101", "05.idx", 2);
  sqlite3 *holder = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock without changing anything. It is held until the tool has
  // ended, so waiting cannot help catload and its first insert fails once the busy timeout is
  // over.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db.secfile()));
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  expectFailureLines(result, notStored, statementsStored);
  // 5 is SQLITE_BUSY.
  EXPECT_EQ(countLines(result.out, "SQLITE error: 5"), 1) << result.out;
  EXPECT_EQ(db.count("kr_mainindex_def"), 0);
}

// A constraint that refuses a row is the operator's way to skip duplicates.
TEST(SqliteStatements, ARowRefusedByAConstraintIsSkippedQuietly)
{
  testkit::SqliteFile db;
  db.exec("CREATE UNIQUE INDEX one_day ON kr_mainindex_def (systemid, indexdate)");
  // The same key the tree yields: month folder 202101 and file 05.idx make the index date
  // 20210105.
  db.exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS', '20210105')");
  testkit::TempDir tree;
  writeDay(tree.path(), "202101", "05.idx", 2);
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db.secfile()));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.find("SQLITE error"), std::string::npos);
  EXPECT_EQ(db.count("kr_mainindex_def"), 1);
  // The refused day row does not hold back the records of that day.
  EXPECT_EQ(db.count("kr_mainindex"), 2);
}

class Failures : public testkit::BackendTest {
protected:
  // The closing line the default mode prints after a failure on the backend under test.
  std::string stored() const { return pg() ? nothingStored : statementsStored; }
};

TEST_P(Failures, DocumentsOfAnyPageCountAreStored)
{
  testkit::TempDir tree;
  std::vector<std::int32_t> offsets;
  std::string json = "[";
  for (int page = 0; page < 300; ++page) {
    // Runs from -1 for page 0 to 299 * 4096 - 1 = 1224703 for page 299, so a negative offset is
    // covered along with large ones. The JSON text begins "[-1,4095,8191".
    offsets.push_back(page * 4096 - 1);
    json += (page ? "," : "") + std::to_string(page * 4096 - 1);
  }
  json += "]";
  fixture::IndexRecord record;
  record.pages = 300;
  record.pageFileName = "BIG";
  // A header with no references of length 0, so the record is stored with an empty list of them.
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, 0, 0}, {record});
  fixture::writePageFile(tree.path(), "202101", "05", "BIG", offsets);
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile()));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  if (pg()) {
    // PostgreSQL arrays start at 1, so element 300 is the last page.
    EXPECT_EQ(db().query("SELECT array_length(fastpagesofst, 1), fastpagesofst[300] FROM kr_mainindex"),
              (testkit::Rows{{"300", std::to_string(299 * 4096 - 1)}}));
  } else {
    // The very text SQLite's own json_array would have made.
    EXPECT_EQ(db().query("SELECT fastpagesofst FROM kr_mainindex"), (testkit::Rows{{json}}));
    EXPECT_EQ(db().query("SELECT json_array_length(fastpagesofst) FROM kr_mainindex"), (testkit::Rows{{"300"}}));
  }
}

TEST_P(Failures, TypeWithoutABackendIsRefused)
{
  testkit::TempDir dir, tree;
  writeDay(tree.path(), "202101", "05.idx", 1);
  // The type begins with the supported name "pgsql", so a comparison of the first letters alone
  // would wrongly accept it.
  testkit::writeSecretFile(dir / "secfile", "host db user pw pgsqlpq\n");
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(dir / "secfile"));
  EXPECT_EQ(result.status, 255);
  // The / binds tighter than the +, so the path is put together first and then added to the
  // message.
  EXPECT_EQ(result.out, "Database type pgsqlpq is not supported, nothing can be stored: " + dir / "secfile" + "\n");
}

TEST_P(Failures, IndexTreeThatCannotBeReadIsReported)
{
  testkit::TempDir tree;
  const testkit::ProcessResult missing = testkit::runTool(CATLOAD_BIN, {"MIS", tree / "missing"}, testkit::withSecfile(db().secfile()));
  // The reason in brackets is joined to the path by the same / operator, which gives
  // "<tree>/missing (No such file or directory)".
  expectFailureLines(missing, "Unable to open: " + tree / "missing (No such file or directory)", stored());
}

// A plain TEST may share the name with the fixture, since the parameterized suite runs as
// "Backends/Failures".
TEST(Failures, MonthThatCannotBeReadIsReported)
{
  LiteInFolder lite;
  testkit::TempDir tree;
  chmod(tree.path().c_str(), 0755);
  for (const char *month : {"202101", "202102", "202103"}) {
    writeDay(tree.path(), month, "05.idx", 1);
    chmod((tree / month).c_str(), 0755);
  }
  chmod((tree / "202102").c_str(), 0700); // as nobody: a folder that cannot be read
  testkit::ProcessOptions asNobody;
  asNobody.unprivileged = true;
  // --bulk plans its reading from the tree before it stores anything: it too
  // stops where the folder stands, after the months listed before it.
  long daysTraced = 0;
  for (const std::string option : {"", "--bulk"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args{"MIS", tree.path()};
    if (!option.empty())
      args.insert(args.begin(), option);
    const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(lite.secfile, asNobody));
    // --bulk names the days it committed, in the order it took them.
    std::vector<std::string> dates;
    // The expected text is worked out from the trace, so the test need not assume an order of the
    // months. "month: 202101" followed by "\tidx: 05.idx" gives the date 20210105.
    std::string month;
    for (const std::string &line : testkit::lines(result.out)) {
      if (line.rfind("month: ", 0) == 0)
        month = line.substr(7);
      if (line == "\tidx: 05.idx")
        dates.push_back(month + "05");
    }
    // In --bulk mode the wording depends on how many days went in: none gives the first text, one
    // gives "1 (20210105).", and two give, for instance, "2 (first 20210105, last 20210305, in the
    // order taken).".
    const std::string stored = option.empty() ? statementsStored
                               : dates.empty() ? "No day of this run was stored."
                                               : "The days before the failure are stored: " +
                                                     std::to_string(dates.size()) + " (" +
                                                     (dates.size() > 1 ? "first " + dates.front() + ", last " +
                                                                             dates.back() + ", in the order taken"
                                                                       : dates.front()) +
                                                     ").";
    expectFailureLines(result, "Unable to open: " + tree / "202102 (Permission denied)", stored);
    EXPECT_EQ(liteCount(lite.path, "SELECT count(*) FROM kr_mainindex_def WHERE indexdate LIKE '202102%'"), 0);
    // Every day traced before the failure is stored, one row each; the runs add up.
    daysTraced += countLines(result.out, "\tidx: ");
    EXPECT_EQ(liteCount(lite.path, "SELECT count(*) FROM kr_mainindex_def"), daysTraced);
  }
}

TEST_P(Failures, TraceThatCannotBeWrittenStoresNothing)
{
  testkit::TempDir tree;
  writeDay(tree.path(), "202101", "05.idx", 3);
  testkit::ProcessOptions toFullDisk;
  // Every write to this device fails with "no space left", which stands in for a full disk under
  // the trace.
  toFullDisk.stdoutPath = "/dev/full";
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile(), toFullDisk));
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find("catload: The trace could not be written; the run stops."), std::string::npos)
      << result.err;
  // On SQLite the message still speaks of the statements before the failure; there were none,
  // because the trace is written ahead of the first statement, and so both counts are 0.
  EXPECT_NE(result.err.find("catload: " + stored()), std::string::npos) << result.err;
  EXPECT_EQ(db().count("kr_mainindex_def"), 0);
  EXPECT_EQ(db().count("kr_mainindex"), 0);
}

// Runs each TEST_P of the suite once per backend.
INSTANTIATE_TEST_SUITE_P(Backends, Failures, ::testing::Values("sqlite", "pgsql"));

TEST(ReadOnlyTools, OutputThatCannotBeWrittenEndsWith255)
{
  testkit::TempDir dir;
  const std::string day = fixture::writeDayIndex(dir.path(), "202101", "05.idx", {'M', 1.0f, 1, 8}, {{}});
  fixture::writeFile(dir / "records.dat", std::string(136 * 3, '\xC1'));
  const struct {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{CATLIST_BIN, day}, "catlist: the listing could not be written\n"},
      {{RECPEEK_BIN, dir / "records.dat", "0"}, "recpeek: the records could not be written\n"},
  };
  testkit::ProcessOptions toFullDisk;
  toFullDisk.stdoutPath = "/dev/full";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv[0]);
    const testkit::ProcessResult result = testkit::runProcess(c.argv, toFullDisk);
    EXPECT_EQ(result.status, 255);
    // Compares the whole of standard error, so a second message would fail the test as well.
    EXPECT_EQ(result.err, c.message);
  }
}

} // namespace
