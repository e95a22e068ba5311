// A worker walks only the day file it was given, in pieces: day by day, those
// walks give the import what the walk of the whole tree gives it, the same
// days, rows and failures in the same order, whatever is decided about each
// day, and a day left out ends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "TreeWalk.h"
#include "index_fixture.h"
#include "temp_dir.h"

namespace {

// What an import sees of a walk, a line a month, day file, opened day, whole
// day read, and failure; rows are counted per day, whatever their pieces.
// A walk of one day file ends with "end\n" too, which the caller drops.
std::string transcript(TreeWalk &steps, const std::set<std::string> &skipped, std::string day = std::string())
{
  std::string text;
  long long rows = 0;
  for (;;) {
    WalkStep step = steps.next();
    switch (step.kind) {
    case WalkStep::Kind::month:
      text += "month " + step.name + "\n";
      break;
    case WalkStep::Kind::dayFile:
      text += "day " + step.name + "\n";
      day = step.name;
      break;
    case WalkStep::Kind::dayOpened: {
      const bool store = !skipped.count(day);
      text += "opened " + step.indexDate + " " + std::to_string(step.records) + (store ? "" : " skipped") + "\n";
      if (!store)
        steps.skipDay();
      rows = 0;
      break;
    }
    case WalkStep::Kind::records:
      for (const DayRecord &record : step.rows)
        if (record.ofst != rows++)
          text += "row out of order\n";
      if (step.failure) {
        try {
          std::rethrow_exception(step.failure);
        } catch (const std::string &message) {
          text += "after " + std::to_string(rows) + " rows: " + message + "\n";
        }
        return text;
      }
      if (step.dayEnd)
        text += "read " + std::to_string(rows) + "\n";
      steps.giveBack(std::move(step.rows)); // as the import does: read into again
      break;
    case WalkStep::Kind::failed:
      text += "failed\n";
      return text;
    case WalkStep::Kind::end:
      return text + "end\n";
    }
  }
}

class DayWalkTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Days of 0 to 1300 records (pieces of 512 and more), a page file on every
    // fifth; day 10 names a page file that is not there, half-way through.
    int day = 1;
    for (const char *month : {"202101", "202102"}) {
      for (int n : {0, 3, 513, 1300, 40, 600}) {
        const std::string dd = (day < 10 ? "0" : "") + std::to_string(day);
        std::vector<fixture::IndexRecord> records(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          records[i].ofst = i;
          if (i % 5 == 0) {
            records[i].pageFileName = "P" + std::to_string(i);
            if (!(day == 10 && i == 300))
              fixture::writePageFile(tree.path(), month, dd, records[i].pageFileName, {i, i + 1});
          }
        }
        fixture::writeDayIndex(tree.path(), month, dd + ".idx", {}, records);
        ++day;
      }
    }
  }

  // The listing walk names each day file; a walk of its own reads it.
  std::string dayByDay(const std::set<std::string> &skipped)
  {
    TreeWalk listing(tree.path(), TreeWalk::Options{1, 1, true, false});
    RowPool pool; // one for all the days, as a worker has
    std::string text;
    for (;;) {
      WalkStep step = listing.next();
      switch (step.kind) {
      case WalkStep::Kind::month:
        text += "month " + step.name + "\n";
        continue;
      case WalkStep::Kind::dayFile: {
        text += "day " + step.name + "\n";
        TreeWalk day(tree.path(), TreeWalk::Options{512, 256 * 1024, true}, step, pool);
        const std::string read = transcript(day, skipped, step.name);
        const std::string end = "end\n";
        if (read.size() < end.size() || read.compare(read.size() - end.size(), end.size(), end) != 0)
          return text + read;
        text += read.substr(0, read.size() - end.size());
        continue;
      }
      case WalkStep::Kind::end:
        return text + "end\n";
      default:
        return text + "failed\n";
      }
    }
  }
  std::string stepByStep(const std::set<std::string> &skipped)
  {
    TreeWalk steps(tree.path(), TreeWalk::Options{1, 1, true});
    return transcript(steps, skipped);
  }

  testkit::TempDir tree;
};

TEST_F(DayWalkTest, GivesWhatTheWholeWalkGivesWhateverIsDecided)
{
  const std::set<std::string> cases[] = {
      {},                                   // every day stored: the missing page file ends the walk
      {"10.idx"},                           // the day that fails is left out
      {"02.idx", "03.idx", "04.idx", "08.idx", "10.idx"}, // runs of days left out
      {"01.idx", "02.idx", "03.idx", "04.idx", "05.idx", "06.idx", "07.idx", "08.idx", "09.idx", "10.idx",
       "11.idx", "12.idx"}, // every day left out
  };
  for (const auto &skipped : cases) {
    std::string shown;
    for (const std::string &name : skipped)
      shown += name + " ";
    SCOPED_TRACE("left out: " + shown);
    const std::string expected = stepByStep(skipped);
    EXPECT_EQ(dayByDay(skipped), expected);
    EXPECT_NE(expected.find(skipped.count("10.idx") ? "end\n" : "Unable to open: "), std::string::npos) << expected;
  }
}

} // namespace
