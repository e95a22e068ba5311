// The pieces of a run with options: the command line, the tree walk's
// counts, the judgement of a day already held, the progress line's text.
#include <gtest/gtest.h>

#include "LoadedDays.h"
#include "Options.h"
#include "Progress.h"
#include "TreeWalk.h"
#include "index_fixture.h"
#include "temp_dir.h"

namespace {

std::optional<CommandLine> parse(std::vector<const char *> args)
{
  args.insert(args.begin(), "catload");
  return parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OptionsComeFirstAndDashDashEndsThem)
{
  struct Case {
    std::vector<const char *> args;
    bool accepted, bulk, skipLoaded;
    const char *systemId;
  } cases[] = {
      {{"MIS", "/srv/index"}, true, false, false, "MIS"},
      {{"--bulk", "/srv/index"}, false, false, false, ""},
      {{"--skip-loaded", "/srv/index"}, false, false, false, ""},
      {{"--", "--bulk", "/srv/index"}, true, false, false, "--bulk"},
      {{"--bulk", "--", "--skip-loaded", "/srv/index"}, true, true, false, "--skip-loaded"},
      {{"MIS", "--bulk", "/srv/index"}, false, false, false, ""},
      {{"-", "/srv/index"}, true, false, false, "-"},
      {{"--", "MIS"}, false, false, false, ""},
      {{"--bulk", "MIS", "/srv/index"}, true, true, false, "MIS"},
      {{"--skip-loaded", "MIS", "/srv/index"}, true, false, true, "MIS"},
      {{"--bulk", "--skip-loaded", "MIS", "/srv/index"}, true, true, true, "MIS"},
      {{"--skip-loaded", "--bulk", "--x", "/srv/index"}, false, false, false, ""},
      {{"--skip-loaded", "--bulk", "--", "--x", "/srv/index"}, true, true, true, "--x"},
      {{}, false, false, false, ""},
      {{"MIS"}, false, false, false, ""},
      {{"MIS", "/srv/index", "--bulk"}, false, false, false, ""},
      {{"--Bulk", "MIS", "/srv/index"}, false, false, false, ""},
      {{"--bulk=yes", "MIS", "/srv/index"}, false, false, false, ""},
      {{"-b", "MIS", "/srv/index"}, false, false, false, ""},
      {{"--bulk", "--bulk", "MIS", "/srv/index"}, false, false, false, ""},
      {{"--bulk", "--skip-loaded", "/srv/index"}, false, false, false, ""},
      {{"--skip-loaded", "--bulk", "/srv/index"}, false, false, false, ""},
      {{"--bulk", "--skip-loaded", "MIS", "/srv/index", "x"}, false, false, false, ""},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const char *arg : c.args)
      shown += std::string(arg) + " ";
    SCOPED_TRACE(shown);
    const std::optional<CommandLine> line = parse(c.args);
    ASSERT_EQ(line.has_value(), c.accepted);
    if (!line)
      continue;
    EXPECT_EQ(line->bulk, c.bulk);
    EXPECT_EQ(line->skipLoaded, c.skipLoaded);
    EXPECT_EQ(line->systemId, c.systemId);
    EXPECT_EQ(line->indexDir, "/srv/index");
  }
}

TEST(LoadedDays, OnlyADayHeldWholeIsSkipped)
{
  struct Case {
    long long dayRows, recordRows, otherDayRows, inTree, dayFiles;
    DayLoad expected;
  } cases[] = {
      {0, 0, 0, 5, 1, DayLoad::absent},  {0, 0, 0, 0, 1, DayLoad::absent},   {1, 5, 0, 5, 1, DayLoad::loaded},
      {1, 0, 0, 0, 1, DayLoad::loaded},  {2, 5, 0, 5, 1, DayLoad::loaded},   {1, 3, 0, 5, 1, DayLoad::partly},
      {1, 0, 0, 5, 1, DayLoad::partly},  {1, 10, 0, 5, 1, DayLoad::partly},  {0, 5, 0, 5, 1, DayLoad::partly},
      // Another system's day of the date: its records cannot be told apart.
      {0, 9, 1, 5, 1, DayLoad::absent},  {1, 9, 1, 5, 1, DayLoad::loaded},
      // A date of two day files, without records: a day row for each.
      {1, 0, 0, 0, 2, DayLoad::partly},  {2, 0, 0, 0, 2, DayLoad::loaded},   {1, 9, 1, 5, 2, DayLoad::partly},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.dayRows) + " " + std::to_string(c.recordRows) + " " +
                 std::to_string(c.otherDayRows) + " " + std::to_string(c.inTree) + " " + std::to_string(c.dayFiles));
    EXPECT_EQ(judgeDay({c.dayRows, c.recordRows, c.otherDayRows}, c.inTree, c.dayFiles), c.expected);
  }
}

TEST(TreeWalk, CountsRecordsPerFileAndPerIndexDate)
{
  testkit::TempDir tree;
  const fixture::IndexHeader twoRefs{'M', 1.0f, 2, 10};
  const fixture::IndexRecord record{};
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", twoRefs, {record, record, record});
  fixture::writeDayIndex(tree.path(), "202101", "7.idxa", {}, {record});
  fixture::writeDayIndex(tree.path(), "202101", "7.idxb", {}, {record, record});
  fixture::writeDayIndex(tree.path(), "202101", "06.idx", {}, {});
  fixture::writeDayIndex(tree.path(), "202102", "01.idx", {}, {record, record});
  fixture::writeFile(tree / "202102/notes", "x");

  // Each opened day: records, records of its date, rows handed out.
  std::map<std::string, std::string> days;
  std::string opened;
  long long rows = 0;
  TreeWalk walk(tree.path(), TreeWalk::Options{2, 1000, true});
  for (WalkStep step = walk.next(); step.kind != WalkStep::Kind::end; step = walk.next()) {
    ASSERT_NE(step.kind, WalkStep::Kind::failed);
    if (step.kind == WalkStep::Kind::dayOpened) {
      opened = step.indexDate + " " + std::to_string(step.records) + "/" + std::to_string(step.recordsOfDate);
      rows = 0;
    }
    if (step.kind == WalkStep::Kind::records) {
      EXPECT_LE(step.rows.size(), 2u);
      rows += static_cast<long long>(step.rows.size());
      if (step.dayEnd)
        days[opened + (days.count(opened) ? " again" : "")] = std::to_string(rows) + " rows";
    }
  }
  EXPECT_EQ(days, (std::map<std::string, std::string>{{"20210105 3/3", "3 rows"},
                                                      {"20210106 0/0", "0 rows"},
                                                      {"2021017. 1/3", "1 rows"},
                                                      {"2021017. 2/3", "2 rows"},
                                                      {"20210201 2/2", "2 rows"}}));
}

TEST(Progress, LineTellsDaysRecordsRateAndTimeLeft)
{
  EXPECT_EQ(Progress::lineText(0, 365, 0, 0, 1000), "0/365 days, 0 records");
  EXPECT_EQ(Progress::lineText(3, 365, 120000, 40000.4, 400000), "3/365 days, 120000 records, 40000 records/s, 10s left");
  EXPECT_EQ(Progress::lineText(3, 365, 1, 100, 100 * 125), "3/365 days, 1 records, 100 records/s, 2m05s left");
  EXPECT_EQ(Progress::lineText(3, 365, 1, 1, 3600 * 25 + 60), "3/365 days, 1 records, 1 records/s, 25h01m left");
}

TEST(Progress, NothingIsShownWhereThereIsNoTerminal)
{
  testkit::TempDir dir;
  fixture::writeFile(dir / "err", "");
  FILE *file = std::fopen((dir / "err").c_str(), "w");
  {
    Progress progress(10, 100, fileno(file));
    EXPECT_FALSE(progress.shown());
    progress.recordsStored(1000);
    progress.dayDone(100);
  }
  std::fclose(file);
  EXPECT_EQ(fixture::readFile(dir / "err"), "");
}

} // namespace
