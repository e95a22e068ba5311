// catload run twice over the same tree, on each backend.
#include <gtest/gtest.h>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

class CatloadTwice : public testkit::BackendTest {};

// The tree holds two day files, one of two records and one of one. Each run therefore adds 2 day
// rows and 3 record rows, so after the second run the tables hold 4 and 6: the default mode leaves
// out no day that is already stored.
TEST_P(CatloadTwice, ASecondImportOfTheSameTreeAddsEveryRowAgain)
{
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {}, {{}, {}});
  fixture::writeDayIndex(tree.path(), "202101", "06.idx", {}, {{}});
  testkit::ProcessOptions options;
  options.secfile = db().secfile();
  for (long run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    testkit::ProcessResult result = testkit::runProcess({CATLOAD_BIN, "MIS", tree.path()}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(db().count("kr_mainindex_def"), 2 * run);
    EXPECT_EQ(db().count("kr_mainindex"), 3 * run);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadTwice, ::testing::Values("sqlite", "pgsql"));

} // namespace
