// What --skip-loaded makes of a date it finds held in part, in every mode
// that skips days: a date another system shares stays reported once it is
// partly loaded, and a date of several day files is completed whichever of
// them have records, --check saying the same of it.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using testkit::ProcessResult;
using testkit::Rows;

namespace {

using archive::record;

const fixture::IndexHeader header{'M', 1.0f, 2, 8};

const std::vector<std::vector<std::string>> skippingModes{{"--skip-loaded"}, {"--bulk", "--skip-loaded"}};

std::string named(const std::vector<std::string> &mode)
{
  std::string name;
  for (const std::string &option : mode)
    name += option + " ";
  return name;
}

class CatloadJudgements : public testkit::BackendTest {
protected:
  ProcessResult catload(std::vector<std::string> options, const std::string &systemId, const std::string &tree)
  {
    options.insert(options.end(), {systemId, tree});
    return testkit::runTool(CATLOAD_BIN, options, testkit::withSecfile(db().secfile()));
  }
  void clear() const { db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def"); }
  Rows finRows() const
  {
    return db().query("SELECT indexdate, ofst, lastofst FROM kr_mainindex WHERE ofst >= 1000 ORDER BY 1, 2");
  }

  testkit::TempDir mis, fin;
};

// MIS's day 03 corrected with one record more is partly loaded; FIN then
// stores its own day of the date. MIS's next nights still say so, with
// status 3, and FIN's rows stay as they are. A day of MIS held as it stands
// beside FIN's is still skipped.
TEST_P(CatloadJudgements, ADatePartlyLoadedStaysReportedOnceAnotherSystemSharesIt)
{
  auto finRecord = [](int n) {
    fixture::IndexRecord r = record(n);
    r.ofst = static_cast<std::uint32_t>(1000 + n);
    return r;
  };
  for (const auto &mode : skippingModes) {
    SCOPED_TRACE(named(mode));
    clear();
    for (const char *day : {"02", "03"})
      fixture::writeDayIndex(mis.path(), "202101", std::string(day) + ".idx", header, {record(1), record(2)});
    ASSERT_EQ(catload(mode, "MIS", mis.path()).status, 0);
    fixture::writeDayIndex(mis.path(), "202101", "03.idx", header, {record(1), record(2), record(3)});
    const ProcessResult corrected = catload(mode, "MIS", mis.path());
    EXPECT_EQ(corrected.status, 3) << corrected.out << corrected.err;

    for (const char *day : {"02", "03"})
      fixture::writeDayIndex(fin.path(), "202101", std::string(day) + ".idx", header, {finRecord(1), finRecord(2)});
    ASSERT_EQ(catload({"--bulk", "--skip-loaded"}, "FIN", fin.path()).status, 0);
    const Rows finHeld = finRows();
    ASSERT_EQ(finHeld.size(), 4u);

    for (int night = 0; night < 2; ++night) {
      const ProcessResult again = catload(mode, "MIS", mis.path());
      EXPECT_EQ(again.status, 3) << again.out << again.err;
      EXPECT_EQ(archive::lineAfter(again.out, "02.idx"), "\t\talready loaded, skipped") << again.out;
      EXPECT_EQ(archive::lineAfter(again.out, "03.idx").rfind("\t\tpartly loaded: ", 0), 0u) << again.out;
      EXPECT_NE(again.out.find("another system has a day row of 20210103"), std::string::npos) << again.out;
      EXPECT_NE(again.err.find("1 partly loaded"), std::string::npos) << again.err;
      EXPECT_EQ(again.out.find("INSERT"), std::string::npos) << again.out;
      EXPECT_EQ(finRows(), finHeld);
      EXPECT_EQ(archive::heldByDate(db()).at("20210103"), std::make_pair(2L, 4L));
    }
  }
}

// A date of two day files, one of them only a header, stored one at a time
// by earlier nights: --check calls it partly loaded, and each mode stores
// the day file still missing, once, whichever it is.
TEST_P(CatloadJudgements, ADateOfSeveralDayFilesIsCompletedWhicheverHaveRecords)
{
  const struct {
    const char *storedFirst, *storedLater;
    std::vector<fixture::IndexRecord> firstRecords, laterRecords;
  } cases[] = {
      {"5.idxa", "5.idxb", {record(1), record(2)}, {}},
      {"5.idxb", "5.idxa", {}, {record(1), record(2)}},
  };
  for (const auto &mode : skippingModes) {
    for (const auto &c : cases) {
      SCOPED_TRACE(named(mode) + c.storedFirst + " stored first");
      clear();
      testkit::TempDir tree;
      fixture::writeDayIndex(tree.path(), "202101", c.storedFirst, header, c.firstRecords);
      ASSERT_EQ(catload(mode, "MIS", tree.path()).status, 0);
      fixture::writeDayIndex(tree.path(), "202101", c.storedLater, header, c.laterRecords);

      const ProcessResult check = catload({"--check"}, "MIS", tree.path());
      EXPECT_EQ(check.status, 1) << check.out;
      EXPECT_EQ(archive::lineAfter(check.out, c.storedLater).rfind("\t\tpartly loaded: of the 2 day files of 2021015., ", 0),
                0u)
          << check.out;

      const ProcessResult completed = catload(mode, "MIS", tree.path());
      EXPECT_EQ(completed.status, 0) << completed.out << completed.err;
      EXPECT_EQ(archive::lineAfter(completed.out, c.storedFirst), "\t\talready loaded, skipped") << completed.out;
      EXPECT_EQ(archive::heldByDate(db()).at("2021015."), std::make_pair(2L, 2L));
      const ProcessResult clean = catload({"--check"}, "MIS", tree.path());
      EXPECT_EQ(clean.status, 0) << clean.out;
      const ProcessResult night = catload(mode, "MIS", tree.path());
      EXPECT_EQ(night.status, 0) << night.out << night.err;
      EXPECT_EQ(archive::heldByDate(db()).at("2021015."), std::make_pair(2L, 2L));
    }
  }
}

// A damaged day file of a date of several day files, with --keep-going:
// the date cannot be judged, so nothing of it is stored and its lines name
// the day file that could not be read, while the days around it are
// stored; each skipping mode alike, and the next night the same.
TEST_P(CatloadJudgements, ADateWithADamagedDayFileIsLeftWholeUnderKeepGoing)
{
  for (const auto &mode : skippingModes) {
    SCOPED_TRACE(named(mode));
    clear();
    testkit::TempDir tree;
    fixture::writeDayIndex(tree.path(), "202101", "3.idxa", header, {record(1), record(2)});
    fixture::writeDayIndex(tree.path(), "202101", "3.idxb", header, {record(3), record(4)});
    fixture::writeDayIndex(tree.path(), "202101", "04.idx", header, {record(5)});
    const std::string cut = tree / "202101/3.idxb";
    const std::string whole = fixture::readFile(cut);
    fixture::writeFile(cut, whole.substr(0, whole.size() - 10));
    std::vector<std::string> options = mode;
    options.push_back("--keep-going");
    for (int night = 0; night < 2; ++night) {
      const ProcessResult run = catload(options, "MIS", tree.path());
      EXPECT_NE(run.status, 0) << run.out << run.err;
      EXPECT_NE(run.status, 255) << run.out << run.err;
      EXPECT_NE(run.out.find("3.idxb could not be read"), std::string::npos) << run.out;
      const auto held = archive::heldByDate(db());
      EXPECT_EQ(held.count("2021013."), 0u);
      EXPECT_EQ(held.at("20210104"), std::make_pair(1L, 1L));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadJudgements, ::testing::Values("sqlite", "pgsql"));

} // namespace
