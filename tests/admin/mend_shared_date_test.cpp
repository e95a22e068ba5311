// admin/mend-shared-date.sh against real SQLite files and the test
// PostgreSQL: a date two systems share, one system's day file corrected after
// it was stored, is deleted for both in one transaction and stored anew from
// each tree with --skip-loaded, after which --check finds both archives as
// their trees. A system left unnamed, or a date or system id that is no
// plain word, deletes nothing.
#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using archive::record;
using testkit::ProcessResult;

const fixture::IndexHeader header{'M', 1.0f, 2, 8};

class MendSharedDate : public testkit::BackendTest {
protected:
  void SetUp() override
  {
    testkit::BackendTest::SetUp();
    if (IsSkipped())
      return;
    // 20210101 is both systems' date; 20210102 and 20210103 each one's own.
    fixture::writeDayIndex(mis.path(), "202101", "01.idx", header, {record(1), record(2), record(3)});
    fixture::writeDayIndex(mis.path(), "202101", "02.idx", header, {record(4)});
    fixture::writeDayIndex(fin.path(), "202101", "01.idx", header, {record(11), record(12)});
    fixture::writeDayIndex(fin.path(), "202101", "03.idx", header, {record(13)});
    for (const auto &[system, tree] : trees())
      ASSERT_EQ(catload(system, tree, {"--bulk", "--skip-loaded"}).status, 0);
  }
  std::vector<std::pair<std::string, std::string>> trees() const
  {
    return {{"MIS", mis.path()}, {"FIN", fin.path()}};
  }
  ProcessResult catload(const std::string &system, const std::string &tree, std::vector<std::string> options)
  {
    options.insert(options.end(), {system, tree});
    return testkit::runTool(CATLOAD_BIN, options, testkit::withSecfile(db().secfile()));
  }
  ProcessResult mend(const std::vector<std::string> &args)
  {
    std::vector<std::string> argv{"/bin/bash", MEND_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::runProcess(argv, testkit::withSecfile(db().secfile()));
  }
  testkit::Rows allRows() const
  {
    return db().query("SELECT systemid, indexdate FROM kr_mainindex_def ORDER BY 1, 2");
  }

  testkit::TempDir mis, fin;
};

TEST_P(MendSharedDate, BothSystemsStoreTheDateAnewAndCheckClean)
{
  // MIS's day file corrected after it was stored: --replace may not touch a shared date.
  fixture::IndexRecord corrected = record(2);
  corrected.lastOfst += 1;
  fixture::writeDayIndex(mis.path(), "202101", "01.idx", header, {record(1), corrected, record(3)});
  EXPECT_EQ(catload("MIS", mis.path(), {"--check"}).status, 1);
  EXPECT_EQ(catload("MIS", mis.path(), {"--replace"}).status, 3); // a date for a person to mend

  const ProcessResult mended = mend({"20210101", "MIS", "FIN"});
  ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
  EXPECT_NE(mended.out.find("deleted 2 day rows and 5 records of 20210101"), std::string::npos) << mended.out;
  EXPECT_NE(mended.out.find("catload --bulk --skip-loaded FIN "), std::string::npos) << mended.out;
  const auto held = archive::heldByDate(db());
  EXPECT_EQ(held.count("20210101"), 0u);
  EXPECT_EQ(held.at("20210102"), std::make_pair(1L, 1L));
  EXPECT_EQ(held.at("20210103"), std::make_pair(1L, 1L));

  for (const auto &[system, tree] : trees()) {
    SCOPED_TRACE(system);
    const ProcessResult again = catload(system, tree, {"--bulk", "--skip-loaded"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
  }
  for (const auto &[system, tree] : trees()) {
    SCOPED_TRACE(system);
    const ProcessResult check = catload(system, tree, {"--check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  EXPECT_EQ(archive::heldByDate(db()).at("20210101"), std::make_pair(2L, 5L));
  EXPECT_EQ(db().query("SELECT count(*) FROM kr_mainindex WHERE indexdate = '20210101' AND lastofst = 300"),
            (testkit::Rows{{"1"}}));
}

TEST_P(MendSharedDate, RefusesWithoutDeletingAnything)
{
  const struct {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"a system holding the date left unnamed", {"20210101", "MIS"}, 1,
       "systems not named also hold day rows of 20210101: FIN"},
      {"a quote in the date", {"20210101' OR 'x' = 'x", "MIS", "FIN"}, 1, "not a date"},
      {"a quote in a system id", {"20210101", "MIS", "FIN') OR ('x' = 'x"}, 1, "not a system id"},
      {"a statement in a system id", {"20210101", "MIS", "FIN;DROP"}, 1, "systems not named"},
      {"no system", {"20210101"}, 2, "Usage - mend-shared-date.sh DATE SYSTEM [SYSTEM...]"},
  };
  const testkit::Rows before = allRows();
  const auto heldBefore = archive::heldByDate(db());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult refused = mend(c.args);
    EXPECT_EQ(refused.status, c.status) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(allRows(), before);
    EXPECT_EQ(archive::heldByDate(db()), heldBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, MendSharedDate, ::testing::Values("sqlite", "pgsql"));

} // namespace
