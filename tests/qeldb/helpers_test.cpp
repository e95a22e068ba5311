// The library's free helpers: Itoa, SqlText, FileExists and SecFilePath.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "index_fixture.h"
#include "process.h"
#include "qeldb"
#include "temp_dir.h"

namespace {

// Pins the helpers' exact results on edge inputs. INT_MIN is among them because its negation does
// not fit an int, so code that negates first would fail here.
TEST(QeldbHelpers, ItoaWritesPlainDecimal)
{
  EXPECT_EQ(Itoa(0), "0");
  EXPECT_EQ(Itoa(-1), "-1");
  EXPECT_EQ(Itoa(1234567), "1234567");
  EXPECT_EQ(Itoa(INT_MIN), "-2147483648");
}

TEST(QeldbHelpers, SqlTextDoublesQuotesOnly)
{
  EXPECT_EQ(SqlText(""), "''");
  EXPECT_EQ(SqlText("O'Neil"), "'O''Neil'");
  // Each of the two quotes becomes two, and the enclosing pair makes six.
  EXPECT_EQ(SqlText("''"), "''''''");
  EXPECT_EQ(SqlText("a\\b;\"c\""), "'a\\b;\"c\"'");
}

TEST(QeldbHelpers, FileExistsNeedsAReadableFile)
{
  static testkit::TempDir dir;
  // The unprivileged child must be able to enter the directory, so that only the file's own mode
  // decides.
  chmod(dir.path().c_str(), 0755);
  fixture::writeFile(dir / "readable", "x");
  fixture::writeFile(dir / "secret", "x");
  chmod((dir / "secret").c_str(), 0200);
  EXPECT_TRUE(FileExists((dir / "readable").c_str()));
  EXPECT_FALSE(FileExists((dir / "missing").c_str()));
  // Root could read the file despite mode 0200, so the check runs in a child as another user.
  auto secretExists = [](void *) { return FileExists((dir / "secret").c_str()) ? 1 : 0; };
  EXPECT_EQ(testkit::runInChild(true, secretExists, nullptr), 0);
}

TEST(QeldbHelpers, SecFilePathPrefersTheEnvironment)
{
  setenv("QELDB_SECFILE", "/tmp/other-secfile", 1);
  EXPECT_EQ(SecFilePath(), "/tmp/other-secfile");
  // An empty value counts as unset.
  setenv("QELDB_SECFILE", "", 1);
  EXPECT_EQ(SecFilePath(), "/home/korrin/qeldat/secfile");
  unsetenv("QELDB_SECFILE");
  EXPECT_EQ(SecFilePath(), "/home/korrin/qeldat/secfile");
}

} // namespace
