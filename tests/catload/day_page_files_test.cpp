// DayPageFiles, the import's one way to its page files: offsets and messages
// for every kind of entry a day's page folder can hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "Descriptors.h"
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

// Each kind of entry, read one by one, and read ahead in one batch as a
// day's records are: both give the same offsets and messages. Entries
// change after the folder is listed, among them page files replaced by a
// FIFO that has a writer, which must not hold the batch up, and one whose
// writer wrote what a page file could hold: neither is read as a page file.
TEST(DayPageFiles, ReadOrRefuseEveryKindOfEntry)
{
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "read ahead" : "one by one");
    testkit::TempDir tree;
    const std::string day = tree / "202101/05";
    fixture::writePageFile(tree.path(), "202101", "05", "P1", {0, 1024, -1});
    fixture::writePageFile(tree.path(), "202101", "05", "EMPTY", {});
    fixture::writePageFile(tree.path(), "202101", "05", "GREW", {});
    fixture::writePageFile(tree.path(), "202101", "05", "ODD", {});
    fixture::writeFile(day + "/ODD", "1234567");
    fixture::writePageFile(tree.path(), "202101", "05", "LONGEST", std::vector<std::int32_t>(65535, 7));
    fixture::writePageFile(tree.path(), "202101", "05", "TOOLONG", std::vector<std::int32_t>(65536, 7));
    fixture::writePageFile(tree.path(), "202101", "05", "NOWFIFO", {3});
    fixture::writePageFile(tree.path(), "202101", "05", "FULLFIFO", {3});
    fixture::makeDirs(day + "/FOLDER");
    std::filesystem::create_symlink("P1", day + "/LINK");
    ASSERT_EQ(mkfifo((day + "/FIFO").c_str(), 0600), 0);

    DayPageFiles pageFiles(tree.path(), "20210105");
    // One vector for every case, longest before shorter: each read leaves
    // exactly its own offsets in room used before.
    std::vector<int> offsets;
    pageFiles.offsets("P1", offsets); // the folder is listed with the day's first page file
    // Changed after the folder was listed: still read as it is now.
    fixture::writePageFile(tree.path(), "202101", "05", "LATER", {5});
    fixture::writePageFile(tree.path(), "202101", "05", "GREW", {9});
    ASSERT_EQ(unlink((day + "/NOWFIFO").c_str()), 0);
    ASSERT_EQ(mkfifo((day + "/NOWFIFO").c_str(), 0600), 0);
    const UniqueFd writer(open((day + "/NOWFIFO").c_str(), O_RDWR | O_CLOEXEC)); // opens without waiting
    ASSERT_TRUE(writer);
    ASSERT_EQ(unlink((day + "/FULLFIFO").c_str()), 0);
    ASSERT_EQ(mkfifo((day + "/FULLFIFO").c_str(), 0600), 0);
    const UniqueFd fullWriter(open((day + "/FULLFIFO").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fullWriter);
    ASSERT_EQ(write(fullWriter.get(), "\1\0\0\0\2\0\0\0\3\0\0\0", 12), 12);

    const std::string folder = tree / "202101/05";
    const struct {
      std::string name;
      std::string outcome;
    } cases[] = {
        {"P1", "offsets 0,1024,-1,"},
        {"EMPTY", "offsets "},
        {"GREW", "offsets 9,"},
        {"ODD", "message Damaged page file (length not a multiple of 4): " + folder + "/ODD"},
        {"LONGEST", "offsets " + [] {
           std::string all;
           for (int i = 0; i < 65535; ++i)
             all += "7,";
           return all;
         }()},
        {"TOOLONG", "message Damaged page file (more than 65535 page offsets): " + folder + "/TOOLONG"},
        {"FOLDER", "message Unable to open: " + folder + "/FOLDER"},
        {"LINK", "offsets 0,1024,-1,"},
        {"FIFO", "message Unable to open: " + folder + "/FIFO"},
        {"NOWFIFO", "message Unable to open: " + folder + "/NOWFIFO"},
        {"FULLFIFO", "message Unable to open: " + folder + "/FULLFIFO"},
        {"LATER", "offsets 5,"},
        {"MISSING", "message Unable to open: " + folder + "/MISSING"},
        {"P1", "offsets 0,1024,-1,"},
    };
    if (batch) {
      std::vector<const std::string *> names;
      for (const auto &c : cases)
        names.push_back(&c.name);
      pageFiles.readAhead(names);
    }
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(outcome([&] {
                  pageFiles.offsets(c.name, offsets);
                  return offsets;
                }),
                c.outcome);
    }
  }
}

// Days read ahead in turn on one thread share its batch: a day whose batch
// was followed by another's reads its own files all the same.
TEST(DayPageFiles, DaysReadAheadInTurnEachGetTheirOwnOffsets)
{
  testkit::TempDir tree;
  const std::string names[] = {"A", "B"};
  for (const char *day : {"05", "06"})
    for (const std::string &name : names)
      fixture::writePageFile(tree.path(), "202101", day, name, {std::stoi(day) * 10 + (name == "A" ? 1 : 2)});
  DayPageFiles first(tree.path(), "20210105"), second(tree.path(), "20210106");
  const std::vector<const std::string *> both{&names[0], &names[1]};
  first.readAhead(both);
  second.readAhead(both);
  std::vector<int> offsets;
  std::string read;
  for (DayPageFiles *day : {&first, &second})
    for (const std::string &name : names) {
      day->offsets(name, offsets);
      read += std::to_string(offsets.at(0)) + " ";
    }
  EXPECT_EQ(read, "51 52 61 62 ");
}

TEST(DayPageFiles, AFolderNotThereOrADateTooShortIsSaid)
{
  testkit::TempDir tree;
  std::vector<int> offsets;
  DayPageFiles noFolder(tree.path(), "20210106");
  EXPECT_EQ(outcome([&] {
              noFolder.offsets("P1", offsets);
              return offsets;
            }),
            "message Unable to open: " + tree / "202101/06/P1");
  DayPageFiles shortDate(tree.path(), "21015");
  EXPECT_EQ(outcome([&] {
              shortDate.offsets("P1", offsets);
              return offsets;
            }),
            "message Unable to locate page file P1: index date 21015 is shorter than six characters");
}

} // namespace
