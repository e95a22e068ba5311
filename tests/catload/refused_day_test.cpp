// catload --keep-going beside a database that refuses a day's values (a
// CHECK): the day is put aside whole and named with the database's reason,
// every other day is stored, and the run ends with 2; without the option
// the run stops with 255. And --replace --keep-going beside a date one of
// whose day files cannot be read whole.
#include <gtest/gtest.h>

#include <map>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;

namespace {

using Held = std::map<std::string, std::pair<long, long>>;

testkit::ProcessResult catload(const std::string &secfile, std::vector<std::string> args)
{
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(secfile));
}

// Six days of 202101, each with records; 03.idx's second record has 666
// pages. Returns what a whole load holds, by date.
Held writeTree(const std::string &root)
{
  Held whole;
  const IndexHeader header{'M', 1.0f, 1, 10};
  for (int d = 1; d <= 6; ++d) {
    const std::string day = "0" + std::to_string(d);
    std::vector<IndexRecord> records(static_cast<std::size_t>(2 + d));
    for (std::size_t r = 0; r < records.size(); ++r) {
      records[r].pages = static_cast<std::uint16_t>(d == 3 && r == 1 ? 666 : 1 + r);
      records[r].refs = {"R" + day + "-" + std::to_string(r)};
    }
    fixture::writeDayIndex(root, "202101", day + ".idx", header, records);
    whole["202101" + day] = {1, static_cast<long>(records.size())};
  }
  return whole;
}

class CatloadRefusedDay : public testkit::BackendTest {
protected:
  // The database refuses 20210103: on PostgreSQL its record of 666 pages,
  // on SQLite (which leaves a refused record row out quietly) its day row.
  void refuse()
  {
    if (pg()) {
      db().exec("ALTER TABLE kr_mainindex ADD CHECK (pages <> 666)");
    } else {
      db().exec("DROP TABLE kr_mainindex_def; CREATE TABLE kr_mainindex_def (systemid TEXT NOT NULL, "
                "indexdate TEXT NOT NULL CHECK (indexdate <> '20210103'))");
    }
  }
};

TEST_P(CatloadRefusedDay, KeepGoingPutsTheRefusedDayAsideAndStoresEveryOther)
{
  struct Mode {
    const char *name;
    std::vector<std::string> options;
    bool pgOnly; // a default run on SQLite leaves a refused row out quietly
  };
  const std::vector<Mode> modes{
      {"--bulk", {"--bulk"}, false},
      {"--bulk --skip-loaded", {"--bulk", "--skip-loaded"}, false},
      {"--bulk --jobs 3", {"--bulk", "--jobs", "3"}, false},
  };
  testkit::TempDir tree;
  Held expected = writeTree(tree.path());
  expected.erase("20210103");
  refuse();
  const std::string reason = pg() ? "violates check constraint" : "CHECK constraint failed";
  for (const Mode &mode : modes) {
    if (mode.pgOnly && !pg())
      continue;
    SCOPED_TRACE(mode.name);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"MIS", tree.path()});

    const testkit::ProcessResult stopped = catload(db().secfile(), args);
    EXPECT_EQ(stopped.status, 255) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.out.find("left out"), std::string::npos) << stopped.out;

    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    args.insert(args.begin(), "--keep-going");
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_EQ(archive::heldByDate(db()), expected);
    const std::string told = "catload: left out 202101/03.idx: the database refused it: ";
    const std::size_t at = result.err.find(told);
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_NE(result.err.substr(at, result.err.find('\n', at) - at).find(reason), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\t\tleft out: the database refused it: "), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(", 1 left out, "), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Days left out, not readable whole or refused by the database: 202101/03.idx"),
              std::string::npos)
        << result.out;
  }
}

// A failure of the database that is no refusal of values (a trigger's own
// exception) still stops a --keep-going run.
TEST_P(CatloadRefusedDay, OnlyARefusedValueIsPutAside)
{
  if (!pg())
    return; // SQLite has no error codes of a trigger's choosing
  testkit::TempDir tree;
  writeTree(tree.path());
  db().exec("CREATE FUNCTION refuse666() RETURNS trigger LANGUAGE plpgsql AS "
            "$$BEGIN IF NEW.pages = 666 THEN RAISE EXCEPTION 'not today' USING ERRCODE = '40001'; END IF; "
            "RETURN NEW; END$$; "
            "CREATE TRIGGER refuse666 BEFORE INSERT ON kr_mainindex FOR EACH ROW EXECUTE FUNCTION refuse666()");
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--keep-going"}, std::vector<std::string>{"--keep-going", "--bulk"}}) {
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_EQ(result.out.find("left out"), std::string::npos) << result.out;
  }
}

// A date of two day files, one of them cut short: --replace --keep-going
// leaves the whole date as it was, stores anew a date that differs, stores
// a date that is missing, and ends with 2.
TEST_P(CatloadRefusedDay, ReplaceKeepGoingLeavesOutADateWithADayFileItCannotRead)
{
  testkit::TempDir tree;
  Held whole = writeTree(tree.path());
  const IndexHeader header{'M', 1.0f, 1, 10};
  fixture::writeDayIndex(tree.path(), "202101", "7.idxa", header, {{1, 0, 0, 0, 0, 0, {"X1"}, "", 0, ""}});
  fixture::writeDayIndex(tree.path(), "202101", "7.idxb", header, {{2, 0, 0, 0, 0, 0, {"X2"}, "", 0, ""}});
  if (pg())
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
  ASSERT_EQ(catload(db().secfile(), {"--bulk", "MIS", tree.path()}).status, 0);
  whole["2021017."] = {2, 2};
  ASSERT_EQ(archive::heldByDate(db()), whole);

  // 20210102 differs from the tree, 20210104 is missing, 2021017.'s second file is damaged.
  db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210102' AND pages = 1");
  db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210104'; "
            "DELETE FROM kr_mainindex_def WHERE indexdate = '20210104'");
  const std::string cut = tree / "202101/7.idxb";
  const std::string bytes = fixture::readFile(cut);
  fixture::writeFile(cut, bytes.substr(0, bytes.size() - 3));
  Held before = whole;
  before.erase("20210104");
  before["20210102"].second -= 1;
  ASSERT_EQ(archive::heldByDate(db()), before);

  const testkit::ProcessResult stopped = catload(db().secfile(), {"--replace", "MIS", tree.path()});
  EXPECT_EQ(stopped.status, 255) << stopped.out << stopped.err;

  db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210102' AND pages = 1");
  db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210104'; "
            "DELETE FROM kr_mainindex_def WHERE indexdate = '20210104'");
  const testkit::ProcessResult result = catload(db().secfile(), {"--replace", "--keep-going", "MIS", tree.path()});
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  Held after = whole;
  after["2021017."] = before["2021017."];
  EXPECT_EQ(archive::heldByDate(db()), after);
  EXPECT_NE(result.err.find("catload: left out 202101/7.idxb: Damaged index file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("catload: left out 202101/7.idxa: nothing of 2021017. is stored anew: 202101/7.idxb "
                            "could not be read whole"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(", 2 left out, "), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadRefusedDay, ::testing::Values("sqlite", "pgsql"));

} // namespace
