// The listing calls the record operations through the virtual table, so a
// derived reader's replacements are used.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "capture.h"
#include "index_fixture.h"
#include "tIndex.h"
#include "temp_dir.h"

namespace {

class CountingIndex : public tIndex {
public:
  int reads = 0;
  void readIndexRecord() override
  {
    ++reads;
    // The base call does the real reading; without it getPages would not follow the file.
    tIndex::readIndexRecord();
  }
  void printIndexRecord() override { std::cout << "record " << getPages() << '\n'; }
};

TEST(Listing, DumpIndexUsesTheDerivedRecordOperations)
{
  testkit::TempDir dir;
  std::vector<fixture::IndexRecord> records(3);
  for (int i = 0; i < 3; ++i)
    records[i].pages = static_cast<std::uint16_t>(7 + i);
  fixture::writeFile(dir / "01.idx", fixture::indexFileBytes({'Q', 1.0f, 0, 0}, records));
  CountingIndex reader;
  reader.openIndexFile(dir / "01.idx");
  reader.readHeader();
  std::string text;
  {
    testkit::StreamCapture capture(std::cout);
    reader.dumpIndex();
    text = capture.text();
  }
  EXPECT_EQ(reader.reads, 3);
  // Only the start and the end are compared, because the listing puts its column titles between
  // the header line and the records.
  const std::string tail = "record 7\nrecord 8\nrecord 9\n";
  // Stops the test before the subtraction below can wrap around on a short text.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.rfind("systemId: Q ver: 1 noRefs: 0 reflen: 0\n", 0), 0u);
}

TEST(Listing, SystemIdByteIsWrittenUnchanged)
{
  testkit::TempDir dir;
  fixture::writeFile(dir / "01.idx", fixture::headerBytes({'\0', 1.0f, 0, 0}));
  tIndex reader;
  reader.openIndexFile(dir / "01.idx");
  reader.readHeader();
  testkit::StreamCapture capture(std::cout);
  reader.dumpIndex();
  // The explicit length 12 keeps the NUL and the space after it; built from the bare literal, the
  // expected string would end at the NUL.
  EXPECT_EQ(capture.text().substr(0, 12), std::string("systemId: \0 ", 12));
}

} // namespace
