// The walk read ahead on its own thread gives the import what the walk gives
// it step by step: the same days, rows and failures in the same order,
// whatever is decided about each day, and a day left out ends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ReadAhead.h"
#include "index_fixture.h"
#include "temp_dir.h"

namespace {

// What an import sees of a walk, a line a month, day file, opened day, whole
// day read, and failure; rows are counted per day, whatever their pieces.
std::string transcript(StepSource &steps, const std::set<std::string> &skipped)
{
  std::string text;
  long long rows = 0;
  std::string day;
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
      steps.decide(store);
      rows = 0;
      break;
    }
    case WalkStep::Kind::records:
      for (const DayRecord &record : step.rows)
        if (record.row.Ofst != rows++)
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
      break;
    case WalkStep::Kind::failed:
      text += "failed\n";
      return text;
    case WalkStep::Kind::end:
      return text + "end\n";
    }
  }
}

class ReadAheadTest : public ::testing::Test {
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

  std::string readAhead(const std::set<std::string> &skipped, bool decisions = true)
  {
    ReadAhead steps(tree.path(), true, decisions);
    return transcript(steps, skipped);
  }
  std::string stepByStep(const std::set<std::string> &skipped)
  {
    InlineSteps steps(tree.path(), TreeWalk::Options{1, 1, true});
    return transcript(steps, skipped);
  }

  testkit::TempDir tree;
};

TEST_F(ReadAheadTest, GivesWhatTheWalkGivesWhateverIsDecided)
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
    EXPECT_EQ(readAhead(skipped), expected);
    EXPECT_NE(expected.find(skipped.count("10.idx") ? "end\n" : "Unable to open: "), std::string::npos) << expected;
  }
}

TEST_F(ReadAheadTest, WithoutDecisionsEveryDayIsRead)
{
  EXPECT_EQ(readAhead({}, false), stepByStep({}));
}

} // namespace
