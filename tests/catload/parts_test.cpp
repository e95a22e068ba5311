// The importer's own functions: tree scan, page files and array literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "IndexTree.h"
#include "PageFile.h"
#include "Statements.h"
#include "index_fixture.h"
#include "temp_dir.h"

namespace {

using Names = std::vector<std::string>;

Names sorted(Names names)
{
  std::sort(names.begin(), names.end());
  return names;
}

TEST(IndexTree, MonthsAreTheEntriesNotBeginningWithADot)
{
  testkit::TempDir dir;
  EXPECT_EQ(getMonths(dir.path()), Names{});
  fixture::makeDirs(dir / "202101");
  fixture::makeDirs(dir / ".cache");
  fixture::writeFile(dir / "notes", "");
  fixture::writeFile(dir / ".hidden", "");
  EXPECT_EQ(sorted(getMonths(dir.path())), (Names{"202101", "notes"}));
}

// A tree that cannot be read is a failure of the run, never an empty tree;
// only a month entry that is no directory holds no days.
TEST(IndexTree, FoldersThatCannotBeReadAreReported)
{
  testkit::TempDir dir;
  fixture::writeFile(dir / "notes", "");
  // A month entry that is a dangling link, as where a volume is not mounted.
  ASSERT_EQ(symlink((dir / "unmounted/202101").c_str(), (dir / "202101").c_str()), 0);
  for (const auto &[path, why] : {std::pair<std::string, std::string>{dir / "missing", "No such file or directory"},
                                  {dir / "notes", "Not a directory"}}) {
    SCOPED_TRACE(path);
    try {
      getMonths(path);
      ADD_FAILURE() << "no failure";
    } catch (const std::string &message) {
      EXPECT_EQ(message, "Unable to open: " + path + " (" + why + ")");
    }
  }
  for (const std::string &month : {dir / "missing", dir / "202101"}) {
    try {
      getIdxFiles(month);
      ADD_FAILURE() << "no failure";
    } catch (const std::string &message) {
      EXPECT_EQ(message, "Unable to open: " + month + " (No such file or directory)");
    }
  }
  EXPECT_EQ(getIdxFiles(dir / "notes"), Names{});
}

TEST(IndexTree, DayFilesHaveSixCharactersHoldingDotIdx)
{
  testkit::TempDir dir;
  for (const char *name : {"05.idx", "a.idxb", "5.idx", "05.idx~", "05.idx.bak", "05.IDX", ".5.idx", "05idx0"})
    fixture::writeFile(dir / name, "");
  fixture::makeDirs(dir / "06.idx");
  EXPECT_EQ(sorted(getIdxFiles(dir.path())), (Names{"05.idx", "06.idx", "a.idxb"}));
}

// What is no day file is passed over and named, except hidden names and the
// page folders of the month's day files; a folder without its day file is named.
TEST(IndexTree, MonthNamesPassedOverAreTheOthersSorted)
{
  testkit::TempDir dir;
  for (const char *name : {"05.idx", "a.idxb", "5.idx", "05.idx~", "05.idx.bak", "05.IDX", ".5.idx", "05idx0", "1.idx~"})
    fixture::writeFile(dir / name, "");
  for (const char *folder : {"05", "a.", "1.", "09", ".snapshot"})
    fixture::makeDirs(dir / folder);
  const MonthNames names = listMonth(dir.path());
  EXPECT_EQ(sorted(names.dayFiles), (Names{"05.idx", "1.idx~", "a.idxb"}));
  EXPECT_EQ(names.passedOver, (Names{"05.IDX", "05.idx.bak", "05.idx~", "05idx0", "09", "5.idx"}));
  EXPECT_EQ(listMonth(dir / "05.idx").passedOver, Names{}); // no directory: no names at all
}

TEST(IndexTree, PassedOverNoteNamesAFewThenCountsTheRest)
{
  Names many;
  for (std::size_t i = 0; i < passedOverShown + 3; ++i)
    many.push_back("n" + std::to_string(100 + i));
  std::string shown;
  for (std::size_t i = 0; i < passedOverShown; ++i)
    shown += (i ? ", " : "") + many[i];
  const struct {
    Names names;
    std::string note;
  } cases[] = {
      {{}, ""},
      {{"07.IDX", "8.idx"}, "not day files, passed over in /t/202101: 07.IDX, 8.idx"},
      {many, "not day files, passed over in /t/202101: " + shown + ", and 3 more"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(passedOverNote("/t/202101", c.names), c.note);
}

TEST(Statements, ArrayLiteralsForEachDatabase)
{
  struct Case {
    Names refs;
    const char *pg, *lite;
  } cases[] = {
      {{}, "ARRAY []::text[]", "json_array()"},
      {{"ABC"}, "ARRAY ['ABC']", "json_array('ABC')"},
      {{"A1", "B2", "C3"}, "ARRAY ['A1','B2','C3']", "json_array('A1','B2','C3')"},
      {{"O'N", ""}, "ARRAY ['O''N','']", "json_array('O''N','')"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(buildRefStrg(c.refs), c.pg);
    EXPECT_EQ(buildRefStrg(c.refs, ArraySyntax::sqliteJson), c.lite);
  }
  EXPECT_EQ(pageOffsetsFragment({}, ArraySyntax::pgArray), ", 'TRUE', ARRAY[]::integer[]");
  EXPECT_EQ(pageOffsetsFragment({0, 1024, 4096}, ArraySyntax::pgArray), ", 'TRUE', ARRAY[0,1024,4096]");
  EXPECT_EQ(pageOffsetsFragment({-1, 7}, ArraySyntax::sqliteJson), ", 'TRUE', '[-1,7]'");
  EXPECT_EQ(pageOffsetsFragment({}, ArraySyntax::sqliteJson), ", 'TRUE', '[]'");
}

class PageFiles : public ::testing::Test {
protected:
  testkit::TempDir dir;

  std::string build(const std::string &name, const std::string &date)
  {
    DayPageFiles pageFiles(dir.path(), date);
    // Filled into room used before: nothing of what it held may stay.
    std::vector<int> offsets{9, 9, 9, 9, 9, 9, 9, 9, 9};
    pageFiles.offsets(name, offsets);
    return pageOffsetsFragment(offsets, ArraySyntax::pgArray);
  }

  std::string thrown(const std::string &name, const std::string &date)
  {
    try {
      build(name, date);
    } catch (const std::string &message) {
      return message;
    }
    return "(nothing thrown)";
  }
};

TEST_F(PageFiles, OffsetsAreReadInFileOrder)
{
  fixture::makeDirs(dir / "202101/05");
  fixture::writeFile(dir / "202101/05/P1", std::string("\x00\x04\x00\x00\xff\xff\xff\xff", 8));
  fixture::writeFile(dir / "202101/05/EMPTY", "");
  EXPECT_EQ(build("P1", "20210105"), ", 'TRUE', ARRAY[1024,-1]");
  EXPECT_EQ(build("EMPTY", "20210105"), ", 'TRUE', ARRAY[]::integer[]");
}

TEST_F(PageFiles, ASixCharacterDateLeavesTheFileInTheMonthFolder)
{
  fixture::writePageFile(dir.path(), "202101", "", "P", {5});
  EXPECT_EQ(build("P", "202101"), ", 'TRUE', ARRAY[5]");
}

TEST_F(PageFiles, ProblemsAreThrownAsMessagesNamingThePath)
{
  fixture::makeDirs(dir / "202101/05/ADIR");
  fixture::writeFile(dir / "202101/05/ODD", "12345");
  EXPECT_EQ(thrown("MISSING", "20210105"), "Unable to open: " + dir.path() + "/202101/05/MISSING");
  EXPECT_EQ(thrown("MISSING", "202101"), "Unable to open: " + dir.path() + "/202101//MISSING");
  EXPECT_EQ(thrown("ADIR", "20210105"), "Unable to open: " + dir.path() + "/202101/05/ADIR");
  EXPECT_EQ(thrown("ODD", "20210105"),
            "Damaged page file (length not a multiple of 4): " + dir.path() + "/202101/05/ODD");
  EXPECT_EQ(thrown("P", "21015"), "Unable to locate page file P: index date 21015 is shorter than six characters");
}

// A page file that holds fewer bytes than its size said, as when it is cut
// while it is read, would make up the missing offsets.
TEST_F(PageFiles, AFileThatReadsShorterThanItsSizeIsDamaged)
{
  // A sysfs attribute says 4096 bytes and holds a few.
  const char *const shortFile = "/sys/devices/system/cpu/online";
  struct stat info;
  if (stat(shortFile, &info) != 0 || info.st_size != 4096)
    GTEST_SKIP() << shortFile << " is not a 4096-byte sysfs attribute here";
  fixture::makeDirs(dir / "202101/05");
  ASSERT_EQ(symlink(shortFile, (dir / "202101/05/SHORT").c_str()), 0);
  EXPECT_EQ(thrown("SHORT", "20210105"),
            "Damaged page file (it changed while it was read): " + dir.path() + "/202101/05/SHORT");
}

} // namespace
