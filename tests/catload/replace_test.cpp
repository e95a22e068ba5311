// catload --replace against real SQLite files and the test PostgreSQL: a
// day corrected after it was stored, a date stopped after the first of its
// day files and a day missing are stored anew, after which --check finds the
// archive as the tree; days held are left out; a date another system shares
// is left alone, its records kept; dates the tree does not have are never
// touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixture.h"
#include "databases.h"
#include "hostile_tree.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;
using testkit::occurrences;
using testkit::ProcessResult;

namespace {

using archive::lineAfter;
using archive::record;

namespace fs = std::filesystem;

const IndexHeader header{'M', 1.0f, 2, 8};



class CatloadReplace : public testkit::BackendTest {
protected:
  ProcessResult catload(const std::vector<std::string> &options)
  {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(db().secfile()));
  }
  std::vector<std::vector<std::string>> modes() const
  {
    std::vector<std::vector<std::string>> all{{"--replace"}, {"--bulk", "--replace"}};
    if (pg())
      all.push_back({"--bulk", "--jobs", "3", "--replace"});
    return all;
  }
  // The tree as stored first: 202101/01.idx (three records, one with a page
  // file), 202101/02.idx (two), 202102/7.idxa (two) of a date of two day
  // files; and a date the tree does not have.
  void storeFirstTree()
  {
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    fs::remove_all(tree.path());
    fs::create_directories(tree.path());
    fixture::writeDayIndex(tree.path(), "202101", "01.idx", header, {record(1), record(2, "PG"), record(3)});
    fixture::writePageFile(tree.path(), "202101", "01", "PG", {0, 4096, 8192});
    fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(4), record(5)});
    fixture::writeDayIndex(tree.path(), "202102", "7.idxa", header, {record(6), record(7)});
    const ProcessResult stored = catload({"--bulk"});
    ASSERT_EQ(stored.status, 0) << stored.out << stored.err;
    db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS', '20991231')");
    db().exec(recordSql("20991231", 9));
  }
  std::string recordSql(const std::string &indexDate, int n) const
  {
    const std::string refs = pg() ? "ARRAY['X" + std::to_string(n) + "']" : "json_array('X" + std::to_string(n) + "')";
    return "INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) VALUES ('" +
           indexDate + "', " + std::to_string(n) + ", 1, 1, 1, 1, 1, " + refs + ")";
  }
  testkit::TempDir tree;
};

TEST_P(CatloadReplace, DatesNotHeldAsTheTreeHasThemAreStoredAnew)
{
  for (const std::vector<std::string> &mode : modes()) {
    SCOPED_TRACE(mode.size() > 2 ? "--jobs 3" : mode[0]);
    storeFirstTree();
    // Since then: a record of 02.idx corrected, the date's second day file
    // and a new day added.
    IndexRecord corrected = record(5);
    corrected.lastOfst += 1;
    fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(4), corrected});
    fixture::writeDayIndex(tree.path(), "202102", "7.idxb", header, {record(6), record(8)});
    fixture::writeDayIndex(tree.path(), "202102", "09.idx", header, {record(9)});

    const ProcessResult replaced = catload(mode);
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    EXPECT_EQ(lineAfter(replaced.out, "01.idx"), "\t\talready loaded, skipped");
    EXPECT_EQ(lineAfter(replaced.out, "02.idx")
                  .rfind("\t\tstored anew, as it was different: 2 records stored, the tree "
                         "has 2; first record not stored as it stands: #2 (",
                         0),
              0u)
        << replaced.out;
    // 02.idx, and both day files of the date, in one transaction.
    EXPECT_EQ(occurrences(replaced.out, "\t\tstored: 2 records\n"), 3u) << replaced.out;
    EXPECT_EQ(lineAfter(replaced.out, "7.idxa"),
              "\t\tstored anew, as it was partly loaded: of the 2 day files of 2021027., 7.idxa stored, 7.idxb not");
    EXPECT_EQ(lineAfter(replaced.out, "09.idx"), "\t\tstored: 1 records");

    const ProcessResult checked = catload({"--check"});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_EQ(occurrences(checked.out, "\t\theld\n"), 5u) << checked.out;
    // Only the date the tree does not have: it is left as it was.
    EXPECT_NE(checked.out.find("\nnot in the tree: 20991231, held for MIS\n"), std::string::npos) << checked.out;
    EXPECT_EQ(db().query("SELECT count(*) FROM kr_mainindex WHERE indexdate = '20991231'"), testkit::Rows{{"1"}});
    db().exec("DELETE FROM kr_mainindex_def WHERE indexdate = '20991231'");
    EXPECT_EQ(catload({"--check"}).status, 0);

    // Held now: left out.
    const ProcessResult again = catload(mode);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(occurrences(again.out, "\t\talready loaded, skipped\n"), 5u) << again.out;
  }
}

TEST_P(CatloadReplace, ADateAnotherSystemSharesIsLeftAlone)
{
  for (const std::vector<std::string> &mode : modes()) {
    SCOPED_TRACE(mode.size() > 2 ? "--jobs 3" : mode[0]);
    storeFirstTree();
    db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('FIN', '20210102')");
    db().exec(recordSql("20210102", 42));
    IndexRecord corrected = record(5);
    corrected.lastOfst += 1;
    fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(4), corrected});
    const testkit::Rows before = allRows(db());

    const ProcessResult replaced = catload(mode);
    EXPECT_EQ(replaced.status, 3) << replaced.out << replaced.err;
    EXPECT_NE(lineAfter(replaced.out, "02.idx")
                  .find("another system has a day row of 20210102, and records carry no system id, so they cannot be "
                        "told apart: nothing of the date is replaced"),
              std::string::npos)
        << replaced.out;
    EXPECT_NE(replaced.err.find("20210102"), std::string::npos) << replaced.err;
    EXPECT_EQ(allRows(db()), before);
  }
}

// --skip-loaded completes a date of several day files: the day files whose
// rows are held are taken as stored, the others stored, each once.
TEST_P(CatloadReplace, ADateStoppedAfterItsFirstDayFileIsCompletedBySkipLoaded)
{
  std::vector<std::vector<std::string>> modes{{"--bulk", "--skip-loaded"}};
  if (pg())
    modes.push_back({"--bulk", "--jobs", "2", "--skip-loaded"});
  struct Case {
    const char *name;
    std::vector<IndexRecord> second; // 7.idxb; 7.idxa holds records 6 and 7
    const char *firstLine;
  };
  const std::vector<Case> cases{
      {"other rows", {record(6), record(8)}, "\t\talready loaded, skipped"},
      {"the same rows", {record(7), record(6)},
       "\t\talready loaded, skipped (7.idxb holds the same rows; 7.idxa is taken as stored)"},
  };
  for (const Case &c : cases) {
    for (const std::vector<std::string> &mode : modes) {
      SCOPED_TRACE(std::string(c.name) + (mode.size() > 2 ? ", --jobs 2" : ""));
      storeFirstTree();
      db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20991231'; "
                "DELETE FROM kr_mainindex_def WHERE indexdate = '20991231'");
      fixture::writeDayIndex(tree.path(), "202102", "7.idxb", header, c.second);
      const ProcessResult completed = catload(mode);
      EXPECT_EQ(completed.status, 0) << completed.out << completed.err;
      EXPECT_EQ(lineAfter(completed.out, "7.idxa"), c.firstLine) << completed.out;
      EXPECT_EQ(lineAfter(completed.out, "7.idxb"), "\t\tstored: 2 records") << completed.out;
      const ProcessResult checked = catload({"--check"});
      EXPECT_EQ(checked.status, 0) << checked.out;
      // And again: nothing more to store.
      const ProcessResult again = catload(mode);
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_EQ(occurrences(again.out, "\t\talready loaded, skipped\n"), 4u) << again.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadReplace, ::testing::Values("sqlite", "pgsql"));

} // namespace
