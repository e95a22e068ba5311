// How a run ends, as a script or cron sees it: the exit status of each
// outcome, --quiet, the last line on standard error, the server's warnings
// with the day file they came in, and why a database or parameter file could
// not be opened.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using testkit::ProcessResult;

namespace {

using archive::record;

const fixture::IndexHeader header{'M', 1.0f, 2, 8};

class CatloadRunEnd : public testkit::BackendTest {
protected:
  void SetUp() override
  {
    BackendTest::SetUp();
    for (const char *day : {"01", "02"})
      fixture::writeDayIndex(tree.path(), "202101", std::string(day) + ".idx", header, {record(1), record(2)});
  }
  ProcessResult catload(const std::vector<std::string> &options, const std::string &systemId = "MIS")
  {
    std::vector<std::string> args = options;
    args.insert(args.end(), {systemId, tree.path()});
    return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(db().secfile()));
  }
  std::vector<std::vector<std::string>> storingModes() const
  {
    std::vector<std::vector<std::string>> all{{}, {"--bulk"}, {"--skip-loaded"}, {"--bulk", "--skip-loaded"},
                                              {"--keep-going"}, {"--replace"}};
    if (pg())
      all.push_back({"--bulk", "--jobs", "2"});
    return all;
  }
  static std::string named(const std::vector<std::string> &mode)
  {
    std::string name;
    for (const std::string &option : mode)
      name += option + " ";
    return name.empty() ? "default" : name;
  }
  void clear() const { db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def"); }

  testkit::TempDir tree;
};

// Each outcome has its status: 0 all stored, 1 a check found differences,
// 2 days left out for a later run, 3 dates a person must mend, 255 a wrong
// command line or a failure a retry may cure.
TEST_P(CatloadRunEnd, EachOutcomeHasItsStatus)
{
  EXPECT_EQ(catload({}).status, 0);
  EXPECT_EQ(catload({"--check"}).status, 0);
  EXPECT_EQ(catload({"--check"}, "FIN").status, 1);
  EXPECT_EQ(catload({"--bulk", "--quiet", "--quiet"}).status, 255) << "an option given twice";

  // A day file that cannot be read whole, left out.
  clear();
  fixture::writeFile(tree / "202101/03.idx", "MIS");
  EXPECT_EQ(catload({"--keep-going"}).status, 2);
  std::filesystem::remove(tree / "202101/03.idx");

  // Partly loaded (--skip-loaded), and a date another system shares (--replace): 3,
  // whatever else the run left out.
  clear();
  db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS', '20210101')");
  EXPECT_EQ(catload({"--skip-loaded"}).status, 3);
  fixture::writeFile(tree / "202101/03.idx", "MIS");
  EXPECT_EQ(catload({"--bulk", "--skip-loaded", "--keep-going"}).status, 3);
  std::filesystem::remove(tree / "202101/03.idx");
  // MIS's day 02 corrected after FIN stored a day of the same date.
  clear();
  EXPECT_EQ(catload({}).status, 0);
  db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('FIN', '20210102')");
  fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(1), record(3)});
  const ProcessResult shared = catload({"--replace"});
  EXPECT_EQ(shared.status, 3) << shared.out << shared.err;
  EXPECT_NE(shared.err.find(", 1 shared, "), std::string::npos) << shared.err;
  EXPECT_EQ(shared.err.find("partly loaded"), std::string::npos) << shared.err;
  EXPECT_EQ(testkit::lines(shared.out).back(), "Dates shared with another system left alone: 20210102");

  // A database that cannot be opened: a retry may find it.
  testkit::TempDir dir;
  fixture::writeFile(dir / "secfile", testkit::liteSecfileText(dir / "absent.db"));
  EXPECT_EQ(testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(dir / "secfile")).status, 255);
}

// --quiet: nothing on standard error in any mode when all is well; the
// summary and the reasons when a person must act.
TEST_P(CatloadRunEnd, QuietSaysNothingUnlessSomeoneMustAct)
{
  for (const std::vector<std::string> &mode : storingModes()) {
    SCOPED_TRACE(named(mode));
    clear();
    std::vector<std::string> quiet = mode;
    quiet.push_back("--quiet");
    const ProcessResult run = catload(quiet);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(db().count("kr_mainindex_def"), 2);
    // Without it, every mode ends with its summary.
    clear();
    const ProcessResult told = catload(mode);
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.err.rfind("catload: 2 days stored, 0 skipped, 4 records, ", 0), 0u) << told.err;
  }
  const ProcessResult check = catload({"--check", "--quiet"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.err, "");

  clear();
  db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS', '20210101')");
  const ProcessResult partly = catload({"--skip-loaded", "--quiet"});
  EXPECT_EQ(partly.status, 3);
  EXPECT_NE(partly.err.find("catload: 1 day stored, 0 skipped, 1 partly loaded, 2 records, "), std::string::npos)
      << partly.err;
  EXPECT_NE(partly.err.find("catload: Partly loaded days left alone: 20210101\n"), std::string::npos) << partly.err;
}

// The summary's words: one day, days replaced.
TEST_P(CatloadRunEnd, TheSummarySaysWhatWasDone)
{
  fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(3)});
  ProcessResult one = catload({"--skip-loaded"});
  EXPECT_EQ(one.err.rfind("catload: 2 days stored, 0 skipped, 3 records, ", 0), 0u) << one.err;
  fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(3), record(4)});
  for (const std::vector<std::string> &mode : {std::vector<std::string>{"--replace"}, {"--bulk", "--replace"}}) {
    SCOPED_TRACE(named(mode));
    const ProcessResult replaced = catload(mode);
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_EQ(replaced.err.rfind("catload: 0 days stored, 1 replaced, 1 skipped, ", 0), 0u) << replaced.err;
    fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(3)});
  }
  clear();
  std::filesystem::remove(tree / "202101/02.idx");
  one = catload({"--bulk"});
  EXPECT_EQ(one.err.rfind("catload: 1 day stored, 0 skipped, 2 records, ", 0), 0u) << one.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadRunEnd, ::testing::Values("sqlite", "pgsql"));

// catload in `mode` on the tree, into an archive emptied first.
ProcessResult freshRun(testkit::PgScratchDb &pg, const std::vector<std::string> &mode, const std::string &tree)
{
  pg.exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
  std::vector<std::string> args = mode;
  args.insert(args.end(), {"MIS", tree});
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(pg.secfile()));
}

// The server's warnings reach standard error, one line each with the day
// file they came in, and the days that drew one are named at the end.
TEST(CatloadServerWarnings, EachWarningIsToldWithItsDayFile)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("CREATE FUNCTION warn() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
          "IF NEW.indexdate = '20210102' THEN "
          "RAISE WARNING 'look at %', NEW.indexdate USING DETAIL = E'first line\\nsecond line'; END IF; "
          "RETURN NULL; END$$;"
          "CREATE TRIGGER warn AFTER INSERT ON kr_mainindex_def FOR EACH ROW EXECUTE FUNCTION warn()");
  testkit::TempDir tree;
  for (const char *day : {"01", "02", "03"})
    fixture::writeDayIndex(tree.path(), "202101", std::string(day) + ".idx", header, {record(1)});
  const std::string warning = "catload: server warning, 202101/02.idx: look at 20210102 DETAIL: first line second "
                              "line CONTEXT: PL/pgSQL function warn() line 1 at RAISE\n";
  const std::vector<std::vector<std::string>> modes{
      {}, {"--skip-loaded"}, {"--bulk"}, {"--bulk", "--jobs", "2"}, {"--replace"}, {"--bulk", "--quiet"}};
  for (const std::vector<std::string> &mode : modes) {
    SCOPED_TRACE(mode.empty() ? "default" : mode.front() + " " + mode.back());
    const ProcessResult run = freshRun(pg, mode, tree.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(testkit::occurrences(run.err, warning), 1u) << run.err;
    EXPECT_NE(run.err.find("catload: 2 days stored, 1 stored with the server's warning, 0 skipped, 3 records, "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(testkit::lines(run.out).back(), "Stored with the server's warning: 20210102");
  }
}

// A date of several day files is judged by its rows before its day files
// are stored: each warning still names the day file whose row drew it, in
// the runs that send each day row on its own.
TEST(CatloadServerWarnings, EachDayFileOfADateHasItsOwnWarning)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("CREATE FUNCTION warn() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
          "RAISE WARNING 'look at %', NEW.indexdate; RETURN NULL; END$$;"
          "CREATE TRIGGER warn AFTER INSERT ON kr_mainindex_def FOR EACH ROW EXECUTE FUNCTION warn()");
  testkit::TempDir tree;
  // Dated by their first two characters: one date, 2021011.
  fixture::writeDayIndex(tree.path(), "202101", "1.idxa", header, {record(1)});
  fixture::writeDayIndex(tree.path(), "202101", "1.idxb", header, {record(2)});
  const std::vector<std::vector<std::string>> modes{
      {}, {"--skip-loaded"}, {"--bulk"}, {"--bulk", "--jobs", "2"}};
  for (const std::vector<std::string> &mode : modes) {
    SCOPED_TRACE(mode.empty() ? "default" : mode.front() + " " + mode.back());
    const ProcessResult run = freshRun(pg, mode, tree.path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char *file : {"1.idxa", "1.idxb"})
      EXPECT_EQ(testkit::occurrences(run.err, std::string("catload: server warning, 202101/") + file +
                                                  ": look at 2021011. CONTEXT: PL/pgSQL function warn() line 1 at RAISE\n"),
                1u)
          << run.err;
  }
}

// A warning at the commit of the default run's one transaction: every day
// of the run drew it.
TEST(CatloadServerWarnings, AWarningAtTheRunsCommitNamesEveryDay)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("CREATE FUNCTION warn() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
          "RAISE WARNING 'committed %', NEW.indexdate; RETURN NULL; END$$;"
          "CREATE CONSTRAINT TRIGGER warn AFTER INSERT ON kr_mainindex_def DEFERRABLE INITIALLY DEFERRED "
          "FOR EACH ROW EXECUTE FUNCTION warn()");
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "01.idx", header, {record(1)});
  const ProcessResult run = testkit::runTool(CATLOAD_BIN, {"--quiet", "MIS", tree.path()}, testkit::withSecfile(pg.secfile()));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.err.find("catload: server warning, at the run's commit: committed 20210101"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("catload: 0 days stored, 1 stored with the server's warning, "), std::string::npos) << run.err;
  EXPECT_EQ(testkit::lines(run.out).back(), "Stored with the server's warning: every day of this run (its commit drew it).");
}

// A run killed in a transaction leaves a hot journal: a check, which opens
// the file read-only, says so and names the database file; a writing run
// rolls it back, after which the check goes on.
TEST(CatloadLiteHotJournal, ACheckSaysWhatItIsAndAWritingRunRollsItBack)
{
  testkit::SqliteFile db;
  testkit::TempDir tree, copy;
  fixture::writeDayIndex(tree.path(), "202101", "01.idx", header, {record(1)});
  ASSERT_EQ(testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db.secfile())).status, 0);
  // A writer's transaction, its files copied while it is open: as a kill -9 leaves them.
  sqlite3 *writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN; "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                         "INSERT INTO kr_mainindex_def (systemid, indexdate) SELECT 'X', 'D' || i FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  const std::string file = copy / "archive.db";
  std::filesystem::copy_file(db.path(), file);
  std::filesystem::copy_file(db.path() + "-journal", file + "-journal");
  sqlite3_close(writer);
  fixture::writeFile(copy / "secfile", testkit::liteSecfileText(file));

  const ProcessResult check = testkit::runTool(CATLOAD_BIN, {"--check", "MIS", tree.path()}, testkit::withSecfile(copy / "secfile"));
  EXPECT_EQ(check.status, 255);
  EXPECT_NE(check.out.find("Sqlite problem, " + file + " has a hot journal (" + file +
                           "-journal), left by a run that was stopped in the middle of a transaction"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(testkit::lines(check.out).back(), "Database could not be opened: " + file);
  EXPECT_EQ(check.out.find("attempt to write a readonly database"), std::string::npos) << check.out;

  const ProcessResult rolledBack =
      testkit::runTool(CATLOAD_BIN, {"--skip-loaded", "--quiet", "MIS", tree.path()}, testkit::withSecfile(copy / "secfile"));
  EXPECT_EQ(rolledBack.status, 0) << rolledBack.out << rolledBack.err;
  EXPECT_EQ(testkit::runTool(CATLOAD_BIN, {"--check", "MIS", tree.path()}, testkit::withSecfile(copy / "secfile")).status, 0);
}

// A parameter file that cannot be opened for a reason other than its
// absence or its permissions (no descriptor left, a loop of links) says the
// reason.
TEST(CatloadUnableToOpen, TheReasonIsSaid)
{
  testkit::TempDir dir;
  fixture::writeDayIndex(dir / "tree", "202101", "01.idx", header, {record(1)});
  std::filesystem::create_symlink(dir / "loop", dir / "loop");
  const ProcessResult run = testkit::runTool(CATLOAD_BIN, {"MIS", dir / "tree"}, testkit::withSecfile(dir / "loop"));
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Unable to open: " + dir / "loop" + " (Too many levels of symbolic links)\n");
}

} // namespace
