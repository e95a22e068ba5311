// DayPageFiles, the bulk import's way to its page files, against the
// default import's pageOffsetsOf: the same offsets and the same messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "PageFile.h"
#include "index_fixture.h"
#include "temp_dir.h"

namespace {

std::string outcome(const std::function<std::vector<int>()> &read)
{
  try {
    std::string text;
    for (int value : read())
      text += std::to_string(value) + ",";
    return "offsets " + text;
  } catch (const std::string &message) {
    return "message " + message;
  }
}

TEST(DayPageFiles, GiveWhatTheDefaultImportGets)
{
  testkit::TempDir tree;
  const std::string day = tree / "202101/05";
  fixture::writePageFile(tree.path(), "202101", "05", "P1", {0, 1024, -1});
  fixture::writePageFile(tree.path(), "202101", "05", "EMPTY", {});
  fixture::writePageFile(tree.path(), "202101", "05", "GREW", {});
  fixture::writePageFile(tree.path(), "202101", "05", "ODD", {});
  fixture::writeFile(day + "/ODD", "1234567");
  fixture::writePageFile(tree.path(), "202101", "05", "LONGEST", std::vector<std::int32_t>(65535, 7));
  fixture::writePageFile(tree.path(), "202101", "05", "TOOLONG", std::vector<std::int32_t>(65536, 7));
  fixture::makeDirs(day + "/FOLDER");
  std::filesystem::create_symlink("P1", day + "/LINK");
  ASSERT_EQ(mkfifo((day + "/FIFO").c_str(), 0600), 0);

  DayPageFiles pageFiles(tree.path(), "20210105");
  // Changed after the folder was listed: still read as it is now.
  fixture::writePageFile(tree.path(), "202101", "05", "LATER", {5});
  fixture::writePageFile(tree.path(), "202101", "05", "GREW", {9});

  for (const char *name :
       {"P1", "EMPTY", "GREW", "ODD", "LONGEST", "TOOLONG", "FOLDER", "LINK", "FIFO", "LATER", "MISSING"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(outcome([&] { return pageFiles.offsets(name); }),
              outcome([&] { return pageOffsetsOf(name, "20210105", tree.path()); }));
  }
  EXPECT_EQ(outcome([&] { return pageFiles.offsets("P1"); }), "offsets 0,1024,-1,");
  EXPECT_EQ(outcome([&] { return pageFiles.offsets("GREW"); }), "offsets 9,");

  DayPageFiles noFolder(tree.path(), "20210106");
  EXPECT_EQ(outcome([&] { return noFolder.offsets("P1"); }),
            outcome([&] { return pageOffsetsOf("P1", "20210106", tree.path()); }));
  DayPageFiles shortDate(tree.path(), "21015");
  EXPECT_EQ(outcome([&] { return shortDate.offsets("P1"); }),
            "message Unable to locate page file P1: index date 21015 is shorter than six characters");
}

} // namespace
