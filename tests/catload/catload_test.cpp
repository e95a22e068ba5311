// catload as a process against real SQLite files and the test PostgreSQL:
// the trace byte for byte, the exit status and the rows stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;
using testkit::Rows;

namespace {

using testkit::lines;

// Tries no, one and three arguments. The parameter file named here does not exist, yet the usage
// line is the whole output, so the count has to be checked before that file is opened.
TEST(Catload, WrongArgumentCountPrintsUsageOnly)
{
  testkit::TempDir dir;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"MIS"}, {"MIS", dir.path(), "extra"}}) {
    testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(dir / "no-secfile"));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "Usage: catload <system e.g. MIS> <Index Direcory>\n");
  }
}

TEST(Catload, MissingParameterFileEndsTheRun)
{
  testkit::TempDir dir;
  testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", dir.path()}, testkit::withSecfile(dir / "no-secfile"));
  EXPECT_EQ(result.status, 255);
  // The / operator binds tighter than +, so the path is joined first and the message is built
  // around it.
  EXPECT_EQ(result.out, "Unable to open: " + dir / "no-secfile" + "\n");
}

// Each test runs once on SQLite and once on PostgreSQL.
class CatloadImport : public testkit::BackendTest {
protected:
  const char *pick(const char *onPg, const char *onLite) const { return pg() ? onPg : onLite; }
  // The line that ends a failed run.
  std::string whatIsStored() const
  {
    // A default run on PostgreSQL is one transaction, so a failure takes back the day row and the
    // records before it. On SQLite each statement is stored as it goes, and the rows written
    // before the failure stay.
    return pick("Nothing of this run was stored.", "The statements before the failure are stored.");
  }
  std::string secfile() const { return db().secfile(); }
  Rows query(const std::string &sql) const { return db().query(sql); }
  void exec(const std::string &sql) const { db().exec(sql); }
  long count(const std::string &table) const { return db().count(table); }

  // Loads the whole tree in default mode. Nothing is skipped or deleted first, so a test that runs
  // more than once over day files has to empty the tables in between.
  testkit::ProcessResult run(const std::string &systemId = "MIS")
  {
    return testkit::runTool(CATLOAD_BIN, {systemId, tree.path()}, testkit::withSecfile(secfile()));
  }

  Rows recordRows() const
  {
    // Ordered by the stored, signed offset: a record written with 0xFFFFFFFF is held as -1 and
    // comes before the one with offset 0.
    return query("SELECT indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs, fastpages, "
                 "fastpagesofst FROM kr_mainindex ORDER BY ofst");
  }

  testkit::TempDir tree;
};

TEST_P(CatloadImport, ImportsADayWithReferencesAndPageFiles)
{
  const IndexHeader header{'M', 1.0f, 3, 4};
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", header,
                         {{2, 1, 3, 4096, 8191, 136, {"A1", "B2", "C3"}, "", 0, ""},
                          {65535, -1, -1, 0xFFFFFFFFu, 0x80000000u, -1, {"O'N", "", "X"}, "", 0, "P1"},
                          {1, 0, 0, 0, 0, 0, {"E", "F", "G"}, "", 0, "EMPTY"}});
  fixture::writePageFile(tree.path(), "202101", "05", "P1", {0, 1024, -1});
  fixture::writePageFile(tree.path(), "202101", "05", "EMPTY", {});

  testkit::ProcessResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testkit::withoutRunSummary(result.err), "");
  EXPECT_EQ(result.out,
            std::string("month: 202101\n"
                        "\tidx: 05.idx\n"
                        "INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS','20210105') ;\n"
                        "\t\tref: A1\n"
                        "\t\tref: B2\n"
                        "\t\tref: C3\n"
                        "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
                        "VALUES ('20210105',2,1,3,4096,8191,136,") +
                pick("ARRAY ['A1','B2','C3']", "json_array('A1','B2','C3')") +
                ") ;\n"
                "\t\tpageFileName: P1\n"
                "\t\tref: O'N\n"
                "\t\tref: \n"
                "\t\tref: X\n"
                "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs, "
                "fastpages, fastpagesofst) VALUES ('20210105',65535,-1,-1,-1,-2147483648,-1," +
                pick("ARRAY ['O''N','','X'], 'TRUE', ARRAY[0,1024,-1]",
                     "json_array('O''N','','X'), 'TRUE', '[0,1024,-1]'") +
                ") ;\n"
                "\t\tpageFileName: EMPTY\n"
                "\t\tref: E\n"
                "\t\tref: F\n"
                "\t\tref: G\n"
                "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs, "
                "fastpages, fastpagesofst) VALUES ('20210105',1,0,0,0,0,0," +
                pick("ARRAY ['E','F','G'], 'TRUE', ARRAY[]::integer[]",
                     "json_array('E','F','G'), 'TRUE', '[]'") +
                ") ;\n");

  EXPECT_EQ(query("SELECT systemid, indexdate FROM kr_mainindex_def"), (Rows{{"MIS", "20210105"}}));
  if (pg())
    EXPECT_EQ(recordRows(), (Rows{{"20210105", "65535", "-1", "-1", "-1", "-2147483648", "-1", "{O'N,\"\",X}", "t",
                                   "{0,1024,-1}"},
                                  {"20210105", "1", "0", "0", "0", "0", "0", "{E,F,G}", "t", "{}"},
                                  {"20210105", "2", "1", "3", "4096", "8191", "136", "{A1,B2,C3}", "f", "<null>"}}));
  else
    EXPECT_EQ(recordRows(), (Rows{{"20210105", "65535", "-1", "-1", "-1", "-2147483648", "-1",
                                   "[\"O'N\",\"\",\"X\"]", "TRUE", "[0,1024,-1]"},
                                  {"20210105", "1", "0", "0", "0", "0", "0", "[\"E\",\"F\",\"G\"]", "TRUE", "[]"},
                                  {"20210105", "2", "1", "3", "4096", "8191", "136", "[\"A1\",\"B2\",\"C3\"]",
                                   "FALSE", "<null>"}}));
}

TEST_P(CatloadImport, StoresZeroOneThreeOrFiveReferences)
{
  struct Case {
    std::int16_t noRefs;
    std::vector<std::string> refs;
    // Expected text of the whole refs column. It is null for the five-reference case, which is
    // checked by its length and last element instead.
    const char *pgStored, *liteStored;
  } cases[] = {
      {0, {}, "{}", "[]"},
      {1, {"ONLY"}, "{ONLY}", "[\"ONLY\"]"},
      {3, {"A", "B", "C"}, "{A,B,C}", "[\"A\",\"B\",\"C\"]"},
      {5, {"1", "2", "3", "4", std::string(30, 'z')}, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.noRefs);
    // Every case rewrites the same day file in the same tree and database. Rows left from the case
    // before would break the check for a single stored row.
    exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    fixture::writeDayIndex(tree.path(), "202102", "01.idx", {'M', 1.0f, c.noRefs, 30},
                           {{1, 1, 1, 1, 1, 1, c.refs, "", 0, ""}});
    testkit::ProcessResult result = run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const std::vector<std::string> out = lines(result.out);
    // rfind with position 0 can match only at the start of the line, so this counts reference
    // lines and not other lines that contain the same text.
    const long refLines = std::count_if(out.begin(), out.end(),
                                        [](const std::string &line) { return line.rfind("\t\tref: ", 0) == 0; });
    EXPECT_EQ(refLines, c.noRefs);
    // Both queries fetch the fifth reference: PostgreSQL arrays count from 1, JSON paths from 0.
    const Rows stored = query(pg() ? "SELECT array_length(refs, 1), refs[5] FROM kr_mainindex"
                                   : "SELECT json_array_length(refs), json_extract(refs, '$[4]') FROM kr_mainindex");
    ASSERT_EQ(stored.size(), 1u);
    // array_length gives null for an empty PostgreSQL array, where json_array_length gives 0.
    EXPECT_EQ(stored[0][0], c.noRefs == 0 ? (pg() ? "<null>" : "0") : std::to_string(c.noRefs));
    // Thirty characters fill the reference field to its last byte, so a reader that stopped one
    // short or ran past the end would show here.
    if (c.noRefs == 5)
      EXPECT_EQ(stored[0][1], std::string(30, 'z'));
    else
      EXPECT_EQ(query("SELECT refs FROM kr_mainindex")[0][0], pg() ? c.pgStored : c.liteStored);
  }
}

TEST_P(CatloadImport, TreesWithoutDayFilesImportNothing)
{
  testkit::ProcessResult empty = run();
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  fixture::writeFile(tree / "notes", "not a month");
  fixture::makeDirs(tree / "202103");
  // The hidden folder holds an entry named like a day file. If hidden entries were walked, the
  // trace would gain a month line for it.
  fixture::makeDirs(tree / ".snapshot/01.idx");
  testkit::ProcessResult result = run();
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> out = lines(result.out);
  // A folder lists its entries in no fixed order, so the lines are sorted before comparing. The
  // plain file gets a month line too, but neither entry leads to a day row.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"month: 202103", "month: notes"}));
  EXPECT_EQ(count("kr_mainindex_def"), 0);
}

TEST_P(CatloadImport, DayFileNamesFollowTheRules)
{
  const IndexHeader header{'M', 1.0f, 0, 0};
  for (const char *name : {"05.idx", "a.idxb", "5.idx", "05.idx~", "05.idx.bak", "05.IDX", ".5.idx", "7.idxa", "7.idxb"})
    fixture::writeDayIndex(tree.path(), "202101", name, header, {});
  testkit::ProcessResult result = run();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(query("SELECT indexdate FROM kr_mainindex_def ORDER BY indexdate"),
            (Rows{{"20210105"}, {"2021017."}, {"2021017."}, {"202101a."}}));
  EXPECT_EQ(count("kr_mainindex"), 0);
  // The others are named once, beside the trace; the hidden one is not.
  EXPECT_EQ(testkit::withoutRunSummary(result.err), "catload: not day files, passed over in " + tree / "202101" + ": 05.IDX, 05.idx.bak, 05.idx~, 5.idx\n");
}

TEST_P(CatloadImport, QuotesAndSqlInTextsAreStoredUnchanged)
{
  // Pasted unescaped into the day row's INSERT, this text would close the literal and drop the
  // table.
  const std::string systemId = "O'Hara'); DROP TABLE kr_mainindex; --";
  const std::string hostileRef = "x'); DELETE FROM t; --"; // fits the 30-byte field
  fixture::writeDayIndex(tree.path(), "202101", "09.idx", {'M', 1.0f, 3, 30},
                         {{1, 1, 1, 1, 1, 1, {hostileRef, "back\\slash;", "\"dq\""}, "", 0, ""}});
  testkit::ProcessResult result = run(systemId);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(query("SELECT systemid FROM kr_mainindex_def"), (Rows{{systemId}}));
  // Unpacks the array into one row per reference, so the comparison sees the raw text and not the
  // quoting of a PostgreSQL array or a JSON list.
  const Rows refs = query(pg() ? "SELECT unnest(refs) FROM kr_mainindex"
                               : "SELECT j.value FROM kr_mainindex, json_each(kr_mainindex.refs) j");
  EXPECT_EQ(refs, (Rows{{hostileRef}, {"back\\slash;"}, {"\"dq\""}}));
}

// The second record of 202101/05.idx (or the day file itself) is broken in
// some way; the first record is sound.
TEST_P(CatloadImport, ErrorsEndTheRunWithAMessage)
{
  struct Case {
    const char *name;
    // Runs before catload and builds the message from the root it is given, because each case has
    // a temporary folder of its own and the message holds its path.
    std::function<std::string(const std::string &root)> breakTree; // returns the message
    // Rows written before the failure, which only SQLite keeps. 1, 1 means the day row and the
    // sound record went in before the second record failed; 0, 0 means the day file was refused
    // before its day row.
    long dayRowsKeptOnSqlite, recordRowsKeptOnSqlite;
  };
  const IndexHeader header{'M', 1.0f, 1, 8};
  const IndexRecord sound{1, 1, 1, 1, 1, 1, {"OK"}, "", 0, ""};
  IndexRecord withPage = sound;
  withPage.ofst = 2;
  withPage.pageFileName = "PG";
  const Case cases[] = {
      {"missing page file",
       [&](const std::string &root) {
         // PG is named by the second record but never written, so the failure comes after the
         // first record is stored.
         fixture::writeDayIndex(root, "202101", "05.idx", header, {sound, withPage});
         return "Unable to open: " + root + "/202101/05/PG";
       },
       1, 1},
      {"page file of a day file not named DD.idx",
       [&](const std::string &root) {
         // A day file, of the date 2021011.: its page folder is "1.", not "01".
         fixture::writeDayIndex(root, "202101", "1.idx~", header, {sound, withPage});
         // PG does exist under 01, which shows that the folder name is not padded to a two-digit
         // day.
         fixture::writePageFile(root, "202101", "01", "PG", {0});
         return "Unable to open: " + root +
                "/202101/1./PG (the day file 1.idx~ is not named DD.idx; its page folder is named by its first "
                "two characters, 1.)";
       },
       1, 1},
      {"damaged page file",
       [&](const std::string &root) {
         fixture::writeDayIndex(root, "202101", "05.idx", header, {sound, withPage});
         fixture::makeDirs(root + "/202101/05");
         // Offsets take 4 bytes each, so 7 bytes hold one offset and a broken second one.
         fixture::writeFile(root + "/202101/05/PG", "abcdefg");
         return "Damaged page file (length not a multiple of 4): " + root + "/202101/05/PG";
       },
       1, 1},
      {"directory named like a day file",
       [&](const std::string &root) {
         fixture::makeDirs(root + "/202101/05.idx");
         return "Failed to open: " + root + "/202101/05.idx (Is a directory)";
       },
       0, 0},
      {"day file cut inside a record",
       [&](const std::string &root) {
         const std::string path = fixture::writeDayIndex(root, "202101", "05.idx", header, {sound, sound});
         // 9 + 62 + 20 = 91 bytes keep the header, the first record and 20 bytes of the second.
         // Even the whole first record is not stored, so the length is checked before anything is
         // written.
         fixture::writeFile(path, fixture::readFile(path).substr(0, 9 + 62 + 20));
         return "Damaged index file (not a whole number of records): " + path;
       },
       0, 0},
      {"page file named under a short month",
       [&](const std::string &root) {
         // 201 and 05 give the index date 20105, one character short of the six the month folder
         // is taken from. The day row and the record without a page file are still stored.
         fixture::writeDayIndex(root, "201", "05.idx", header, {sound, withPage});
         return std::string("Unable to locate page file PG: index date 20105 is shorter than six characters");
       },
       1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir root;
    const std::string message = c.breakTree(root.path());
    exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", root.path()}, testkit::withSecfile(secfile()));
    EXPECT_EQ(result.status, 255);
    const std::vector<std::string> out = lines(result.out);
    // Guards the index below: with fewer than two lines, size() - 2 would wrap around to a huge
    // number.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], message);
    EXPECT_EQ(out.back(), whatIsStored());
    // PostgreSQL has to be empty after every failure, however far the run came.
    EXPECT_EQ(count("kr_mainindex_def"), pg() ? 0 : c.dayRowsKeptOnSqlite);
    EXPECT_EQ(count("kr_mainindex"), pg() ? 0 : c.recordRowsKeptOnSqlite);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadImport, ::testing::Values("sqlite", "pgsql"));

TEST(CatloadLite, DatabaseFileThatIsMissingStopsTheRunBeforeTheTree)
{
  testkit::TempDir dir;
  fixture::writeDayIndex(dir / "tree", "202101", "05.idx", {}, {});
  fixture::writeFile(dir / "secfile", testkit::liteSecfileText(dir / "absent.db"));
  testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", dir / "tree"}, testkit::withSecfile(dir / "secfile"));
  const std::string message = "database does not exist or is corrupt -  " + dir / "absent.db" + " ";
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, message + "\nSqlite problem, " + message + "\nDatabase could not be opened: " + dir / "absent.db" +
                            "\n");
}

TEST(CatloadPg, ConnectionFailureStopsTheRunBeforeTheTree)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  testkit::TempDir dir;
  fixture::writeDayIndex(dir / "tree", "202101", "05.idx", {}, {});
  // Only the database name is changed in a working login, so the failure can come from nothing
  // else. The reason arrives on standard error, while standard output has just the closing line.
  testkit::PgScratchDb::Login login = pg.login();
  login.dbName = "no_such_db";
  fixture::writeFile(dir / "secfile", pg.secfileText(login));
  testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", dir / "tree"}, testkit::withSecfile(dir / "secfile"));
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Database could not be opened: " + dir / "secfile" + "\n");
  EXPECT_NE(result.err.find("no_such_db"), std::string::npos) << result.err;
}

TEST(CatloadPg, DatabaseErrorEndsTheRunWithoutCommitting)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  pg.exec("DROP TABLE kr_mainindex");
  testkit::TempDir tree;
  // The inner braces make one default record. With no record the run would never touch the dropped
  // table: the day row goes in first, and the record's INSERT is what fails.
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {}, {{}});
  testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(pg.secfile()));
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find("catload: "), std::string::npos);
  EXPECT_NE(result.err.find("kr_mainindex"), std::string::npos) << result.err;
  // The day row was inserted before the failure, so a count of 0 shows that it was not committed.
  EXPECT_EQ(pg.count("kr_mainindex_def"), 0);
}

} // namespace
