// The tables are the operator's: keys, several systems in one database.
// Whatever they hold or refuse, a day is stored once and whole, or the run
// says so and does not end with 0.
#include <gtest/gtest.h>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using testkit::Rows;

namespace {

class OperatorsTables : public testkit::BackendTest {
protected:
  testkit::ProcessResult catload(const std::vector<std::string> &args)
  {
    return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(db().secfile()));
  }
};

// With a key on the day table, a day whose day row is refused keeps no record.
TEST_P(OperatorsTables, ADayWhoseDayRowAKeyRefusesIsNotStoredByBulk)
{
  db().exec("CREATE UNIQUE INDEX one_day ON kr_mainindex_def (systemid, indexdate)");
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {}, {{}, {}, {}});
  ASSERT_EQ(catload({"--bulk", "MIS", tree.path()}).status, 0);
  const testkit::ProcessResult again = catload({"--bulk", "MIS", tree.path()});
  EXPECT_EQ(again.status, 255) << again.out;
  EXPECT_NE(again.out.find("No day of this run was stored.\n"), std::string::npos) << again.out;
  EXPECT_EQ(db().count("kr_mainindex_def"), 1);
  EXPECT_EQ(db().count("kr_mainindex"), 3);
}

// Record rows carry no system id: another system's days of the same dates
// neither make this system's days look loaded or partly loaded.
TEST_P(OperatorsTables, SystemsSharingDatesKeepTheirOwnDays)
{
  testkit::TempDir mis, fin;
  fixture::writeDayIndex(mis.path(), "202101", "05.idx", {}, {{}, {}, {}, {}});
  fixture::writeDayIndex(fin.path(), "202101", "05.idx", {}, std::vector<fixture::IndexRecord>(16));
  for (const std::vector<std::string> &mode :
       {std::vector<std::string>{"--skip-loaded"}, std::vector<std::string>{"--bulk", "--skip-loaded"}}) {
    SCOPED_TRACE(mode.back() + (mode.size() == 2 ? " --bulk" : ""));
    db().exec("DELETE FROM kr_mainindex");
    db().exec("DELETE FROM kr_mainindex_def");
    for (int round = 0; round < 2; ++round) {
      for (const auto &[system, tree] : {std::pair<std::string, std::string>{"FIN", fin.path()}, {"MIS", mis.path()}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {system, tree});
        const testkit::ProcessResult run = catload(args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("already loaded") != std::string::npos, round == 1) << run.out;
      }
    }
    EXPECT_EQ(db().query("SELECT systemid, indexdate FROM kr_mainindex_def ORDER BY 1"),
              (Rows{{"FIN", "20210105"}, {"MIS", "20210105"}}));
    EXPECT_EQ(db().count("kr_mainindex"), 20);
  }
}

// A day half held with no other system sharing its date is reported in
// words that say what is there and what to do.
TEST_P(OperatorsTables, APartlyLoadedDaySaysWhatIsThere)
{
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {}, {{}, {}, {}, {}});
  db().exec("INSERT INTO kr_mainindex (indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs) "
            "VALUES ('20210105', 0, 0, 0, 0, 0, 0, " + std::string(pg() ? "'{}'" : "'[]'") + ")");
  const testkit::ProcessResult run = catload({"--skip-loaded", "MIS", tree.path()});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(testkit::lines(run.out),
            (std::vector<std::string>{"month: 202101", "\tidx: 05.idx",
                                      "\t\tpartly loaded: 1 records of 20210105 are stored without a day row of MIS, "
                                      "the tree has 4; left alone: catload --replace stores the date anew",
                                      "Partly loaded days left alone: 20210105"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, OperatorsTables, ::testing::Values("sqlite", "pgsql"));

} // namespace
