/*
 * Checks how tIndex reads day files that the fixture functions build in a temporary directory, and
 * what its getters return afterwards. IndexReader::open writes the bytes, opens the file and reads
 * the header, which leaves the reader before the first record; each readIndexRecord then replaces
 * the values the getters show. Where record size matters, two records are read in a row, since a
 * wrong size shows up as wrong values in the second. The permission and setter tests drive a
 * tIndex of their own.
 */
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

#include "index_fixture.h"
#include "process.h"
#include "tIndex.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;

namespace {

// Holds the tIndex by pointer, so that open can return a reader by value without copying or moving
// the tIndex itself.
struct Reader {
  std::unique_ptr<tIndex> index = std::make_unique<tIndex>();
  tIndex *operator->() { return index.get(); }
};

class IndexReader : public ::testing::Test {
protected:
  testkit::TempDir dir;

  std::string write(const std::string &bytes, const std::string &name = "05.idx")
  {
    fixture::writeFile(dir / name, bytes);
    return dir / name;
  }

  // Each call overwrites the same 05.idx, so a test needing two files at once must call write with
  // another name.
  Reader open(const std::string &bytes)
  {
    Reader reader;
    reader->openIndexFile(write(bytes));
    reader->readHeader();
    return reader;
  }
};

TEST_F(IndexReader, HandsOutEveryFieldOfEachRecordInFileOrder)
{
  // The 10-character reference exactly fills its field and so has no NUL after it; it must come
  // back without running into the next one.
  IndexHeader header{'M', 1.0f, 3, 10};
  std::vector<IndexRecord> records = {
      {65535, -1, -1, 0xFFFFFFFFu, 0x80000000u, -1, {"A1", "0123456789", ""}, "", 0, "P0001"},
      {1, 40, -32768, 1024, 4096, 136, {"x", "y'z", "C3"}, "reserved bytes", 7, ""},
  };
  Reader reader = open(fixture::indexFileBytes(header, records));

  ASSERT_FALSE(reader->isEof());
  reader->readIndexRecord();
  EXPECT_FALSE(reader->isEof());
  EXPECT_EQ(reader->getPages(), 65535);
  EXPECT_EQ(reader->getVolume(), -1);
  EXPECT_EQ(reader->getFileNo(), -1);
  // The offsets are stored as unsigned 32-bit values but handed out signed: 0xFFFFFFFF reads as -1
  // and 0x80000000 as INT32_MIN. The page count stays unsigned, hence 65535 above.
  EXPECT_EQ(reader->getOfst(), -1);
  EXPECT_EQ(reader->getLastOfst(), INT32_MIN);
  EXPECT_EQ(reader->getRecLen(), -1);
  EXPECT_EQ(reader->getRefs(), (std::vector<std::string>{"A1", "0123456789", ""}));
  EXPECT_EQ(reader->getPageFileName(), "P0001");

  reader->readIndexRecord();
  EXPECT_TRUE(reader->isEof());
  EXPECT_EQ(reader->getPages(), 1);
  EXPECT_EQ(reader->getVolume(), 40);
  EXPECT_EQ(reader->getFileNo(), -32768);
  EXPECT_EQ(reader->getOfst(), 1024);
  EXPECT_EQ(reader->getLastOfst(), 4096);
  EXPECT_EQ(reader->getRecLen(), 136);
  EXPECT_EQ(reader->getRefs(), (std::vector<std::string>{"x", "y'z", "C3"}));
  EXPECT_EQ(reader->getPageFileName(), "");
}

TEST_F(IndexReader, EndOfRecordsIsSeenRightAfterTheHeaderOrTheLastRecord)
{
  EXPECT_TRUE(open(fixture::headerBytes({})) ->isEof());
  EXPECT_TRUE(open(std::string()) ->isEof());
  // Two of the nine header bytes: a header cut short leaves no record to read, just as an empty
  // file does.
  EXPECT_TRUE(open("M\x01") ->isEof());

  Reader one = open(fixture::indexFileBytes({'M', 1.0f, 0, 0}, {{}}));
  EXPECT_FALSE(one->isEof());
  one->readIndexRecord();
  // The end shows as soon as the last record is read, not after a further failed read, so a loop
  // can test isEof before each read.
  EXPECT_TRUE(one->isEof());
  EXPECT_TRUE(one->getRefs().empty());
}

// A record takes 54 bytes plus noRefs times reflen: 5 references of 30 give 54 + 150 = 204. A
// negative count adds nothing, and width 0 adds no bytes but still yields that many empty
// references.
TEST_F(IndexReader, RecordSizeFollowsTheHeader)
{
  struct Case {
    std::int16_t noRefs, reflen;
    std::size_t recordSize;
    std::vector<std::string> refs;
  } cases[] = {
      {0, 30, 54, {}},
      {-2, 10, 54, {}},
      {2, 10, 74, {"A1", "B2"}},
      {3, 0, 54, {"", "", ""}},
      {5, 30, 204, {std::string(30, 'a'), "b", "c", "d", std::string(30, 'e')}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "noRefs " << c.noRefs << " reflen " << c.reflen);
    IndexHeader header{'M', 1.0f, c.noRefs, c.reflen};
    IndexRecord first{1, 2, 3, 4, 5, 6, c.refs, "", 9, "PAGE1"};
    IndexRecord second{11, 12, 13, 14, 15, 16, c.refs, "", 19, "PAGE2"};
    ASSERT_EQ(fixture::recordBytes(header, first).size(), c.recordSize);
    Reader reader = open(fixture::indexFileBytes(header, {first, second}));
    reader->readIndexRecord();
    reader->readIndexRecord();
    EXPECT_TRUE(reader->isEof());
    // These values come out right only if the first read consumed exactly one record.
    EXPECT_EQ(reader->getPages(), 11);
    EXPECT_EQ(reader->getRecLen(), 16);
    EXPECT_EQ(reader->getRefs(), c.refs);
    EXPECT_EQ(reader->getPageFileName(), "PAGE2");
  }
}

TEST_F(IndexReader, ShortRecordKeepsWhatItDidNotReach)
{
  IndexHeader header{'M', 1.0f, 1, 4};
  IndexRecord first{100, 200, 300, 0x11223344u, 0x55667788u, 136, {"REF1"}, "", 5, "PF"};
  IndexRecord second{1, 2, 3, 0x0A0B0C0Du, 0xAAAABBBBu, 7, {"NEW"}, "", 6, "XX"};
  // The second record stops two bytes into lastOfst.
  std::string bytes = fixture::indexFileBytes(header, {first}) +
                      fixture::recordBytes(header, second).substr(0, 12);
  Reader reader = open(bytes);
  reader->readIndexRecord();
  ASSERT_FALSE(reader->isEof());
  reader->readIndexRecord();
  EXPECT_TRUE(reader->isEof());
  EXPECT_EQ(reader->getPages(), 1);
  EXPECT_EQ(reader->getOfst(), 0x0A0B0C0D);
  // Only the two low bytes arrived. The first record left 88 77 66 55 in the field, BB BB replaces
  // the first two, and BB BB 66 55 reads as 0x5566BBBB.
  EXPECT_EQ(reader->getLastOfst(), 0x5566BBBB);
  // From here on the fields lie beyond the cut, so they still hold the first record's values.
  EXPECT_EQ(reader->getRecLen(), 136);
  EXPECT_EQ(reader->getRefs(), std::vector<std::string>{"REF1"});
  EXPECT_EQ(reader->getPageFileName(), "PF");
}

// Headers beyond the format's limits: every field is still read with the
// widths the header states, but no text grows beyond its area.
TEST_F(IndexReader, OutOfLimitHeadersStayInsideTheReader)
{
  struct Case {
    std::int16_t noRefs, reflen;
    std::vector<std::string> refs, expected;
  } cases[] = {
      {7, 4, {"r1", "r2", "r3", "r4", "r5", "r6", "r7"}, {"r1", "r2", "r3", "r4", "r5"}},
      {2, 40, {std::string(40, 'x'), "tail"}, {std::string(30, 'x'), "tail"}},
      {2, -3, {}, {"", ""}},
      {32767, 0, {}, {"", "", "", "", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "noRefs " << c.noRefs << " reflen " << c.reflen);
    IndexHeader header{'M', 1.0f, c.noRefs, c.reflen};
    IndexRecord record{1, 2, 3, 4, 5, 6, c.refs, "", 9, std::string(21, 'N')};
    IndexRecord next{21, 22, 23, 24, 25, 26, c.refs, "", 29, "NEXT"};
    Reader reader = open(fixture::indexFileBytes(header, {record, next}));
    reader->readIndexRecord();
    // At most 5 references of at most 30 characters are kept, although the file holds more: 7
    // references come back as 5, and 40 characters as 30.
    EXPECT_EQ(reader->getRefs(), c.expected);
    // The field is 21 bytes wide, but a name that fills it comes back as 20 characters.
    EXPECT_EQ(reader->getPageFileName(), std::string(20, 'N'));
    reader->readIndexRecord();
    EXPECT_TRUE(reader->isEof());
    // The bytes that were not kept must still have been skipped, or this record would start in the
    // wrong place.
    EXPECT_EQ(reader->getPages(), 21);
    EXPECT_EQ(reader->getPageFileName(), "NEXT");
  }
}

TEST_F(IndexReader, OpenFailuresThrowTheMessageWithThePathAndTheReason)
{
  const std::string missing = dir / "missing.idx", fifo = dir / "fifo.idx";
  // A FIFO with no writer would block a plain read-only open, so this case also shows that
  // openIndexFile returns instead of hanging.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::pair<std::string, std::string> cases[] = {
      {missing, "No such file or directory"},
      {std::string(), "No such file or directory"},
      {dir.path(), "Is a directory"},
      {fifo, "not a regular file"},
  };
  for (const auto &[name, reason] : cases) {
    Reader reader;
    try {
      reader->openIndexFile(name);
      // Reached only when openIndexFile returns normally; without this line a missing exception
      // would pass unnoticed.
      ADD_FAILURE() << "no exception for " << name;
    } catch (const std::string &message) {
      EXPECT_EQ(message, "Failed to open: " + name + " (" + reason + ")");
    }
  }
}

// Nothing writes a day file: one the user may only read (as nobody, when the
// tests run as root) is read like any other.
TEST(IndexReaderOpen, ReadsAFileTheUserMayOnlyRead)
{
  static testkit::TempDir dir;
  // Opening a file needs search permission on its directory, which another user gets from this
  // mode.
  chmod(dir.path().c_str(), 0755);
  IndexHeader header{'M', 1.0f, 1, 4};
  fixture::writeFile(dir / "05.idx", fixture::indexFileBytes(header, {{7, 2, 3, 4, 5, 6, {"ref"}, "", 9, ""}}));
  ASSERT_EQ(chmod((dir / "05.idx").c_str(), 0444), 0);
  // The lambda captures nothing, so it can serve as a plain function pointer; that is why dir is
  // static. The result tells the cases apart: 0 for the right record, 1 for wrong values, 2 for a
  // thrown message.
  auto readFirstRecord = [](void *) {
    try {
      tIndex reader;
      reader.openIndexFile(dir / "05.idx");
      reader.readHeader();
      reader.readIndexRecord();
      return reader.getPages() == 7 && reader.getRefs() == std::vector<std::string>{"ref"} ? 0 : 1;
    } catch (const std::string &) {
      return 2;
    }
  };
  EXPECT_EQ(testkit::runInChild(true, readFirstRecord, nullptr), 0);
}

TEST(IndexReaderSetters, KeepTheLowBitsOfTheirField)
{
  tIndex reader;
  reader.setVolume(40000);
  reader.setPages(65536);
  reader.setOfst(-1);
  reader.setLastOfst(INT32_MAX);
  reader.setFileNo(-32769);
  reader.setRecLen(65535);
  // Values wrap modulo 65536 into their 16-bit field: 40000 - 65536 = -25536, 65536 becomes 0, and
  // -32769 + 65536 = 32767.
  EXPECT_EQ(reader.getVolume(), -25536);
  EXPECT_EQ(reader.getPages(), 0);
  EXPECT_EQ(reader.getOfst(), -1);
  EXPECT_EQ(reader.getLastOfst(), INT32_MAX);
  EXPECT_EQ(reader.getFileNo(), 32767);
  EXPECT_EQ(reader.getRecLen(), -1);
  // No header has been read, so there are no references, and setRefs does not add one.
  reader.setRefs({"ignored"});
  EXPECT_TRUE(reader.getRefs().empty());
  // Called twice because a second call with nothing left to free must do no harm.
  reader.freeRefs();
  reader.freeRefs();
}

} // namespace
