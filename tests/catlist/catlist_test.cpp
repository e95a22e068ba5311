// catlist as a process: the whole standard output, byte for byte, and the status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;

namespace {

// Follows the header line in every listing, even when the file has no records; the blank line
// belongs to it.
const std::string titles =
    "Reference                      Pages  Vol.  File      Ofst      Last     Len.   Printed  Page File Name\n"
    "\n";

// One input file and the complete standard output expected for it; name only labels a failure.
struct ListingCase {
  const char *name;
  std::string fileBytes;
  std::string expected;
};

// The cases pin the layout. With two or more references a record starts with a blank line, each
// reference is padded to 30 columns on a line of its own, and the numbers follow the last one.
// Columns have no separator, so full ones touch: offsets of 0xFFFFFFFF print unsigned as
// 4294967295 straight after the -1 before them. ListsAFileTheUserMayOnlyRead picks the third case
// by its position, so new cases belong at the end.
std::vector<ListingCase> listingCases()
{
  // Exactly as wide as the reference column, so it is printed with no padding.
  const std::string thirty(30, 'R');
  // In the last case the second record stops after 12 bytes, two of them in lastOfst. Those clear
  // the low half of the earlier 0x00010002, leaving 0x00010000, which prints as 65536. The
  // reference, length, printed count and page file name are repeated from the first record, and
  // the partial record is still listed.
  return {
      {"header only", fixture::headerBytes({'M', 1.0f, 0, 0}),
       "systemId: M ver: 1 noRefs: 0 reflen: 0\n" + titles},
      {"no references, every bit set",
       fixture::indexFileBytes({'Z', 0.5f, 0, 12},
                               {{65535, -1, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, -1, {}, "", -1, ""}}),
       "systemId: Z ver: 0.5 noRefs: 0 reflen: 12\n" + titles +
           "                               65535    -1    -142949672954294967295      -1      -1"
           "                    \n"},
      {"one reference",
       fixture::indexFileBytes({'M', 2.5f, 1, 8}, {{3, 2, 7, 1024, 4096, 136, {"ABC"}, "", 1, "P0001"}}),
       "systemId: M ver: 2.5 noRefs: 1 reflen: 8\n" + titles +
           "ABC                                3     2     7      1024      4096     136       1"
           "               P0001\n"},
      {"two references",
       fixture::indexFileBytes({'M', 1.0f, 2, 10}, {{1, 0, 0, 0, 0, 0, {"A1", "B2"}, "", 0, ""}}),
       "systemId: M ver: 1 noRefs: 2 reflen: 10\n" + titles +
           "\n"
           "A1                            \n"
           "B2                                 1     0     0         0         0       0       0"
           "                    \n"},
      {"five references of thirty characters, two records",
       fixture::indexFileBytes(
           {'X', 1000000.0f, 5, 30},
           {{12, 1, 2, 3, 4, 5, {thirty, "b", "c", "d", thirty}, "", 6, "PF20CHARS67890123456"},
            {0, 0, 0, 0, 0, 0, {"e", "f", "g", "h", "i"}, "", 0, ""}}),
       "systemId: X ver: 1e+06 noRefs: 5 reflen: 30\n" + titles +
           "\n" + thirty + "\n"
           "b                             \n"
           "c                             \n"
           "d                             \n" +
           thirty + "    12     1     2         3         4       5       6PF20CHARS67890123456\n"
           "\n"
           "e                             \n"
           "f                             \n"
           "g                             \n"
           "h                             \n"
           "i                                  0     0     0         0         0       0       0"
           "                    \n"},
      {"file cut inside its second record",
       fixture::indexFileBytes({'M', 1.0f, 1, 4},
                               {{100, 200, 300, 7, 0x00010002u, 136, {"REF1"}, "", 5, "PF"}}) +
           fixture::recordBytes({'M', 1.0f, 1, 4}, {1, 2, 3, 9, 0, 0, {}, "", 0, ""}).substr(0, 12),
       "systemId: M ver: 1 noRefs: 1 reflen: 4\n" + titles +
           "REF1                             100   200   300         7     65538     136       5"
           "                  PF\n"
           "REF1                               1     2     3         9     65536     136       5"
           "                  PF\n"},
  };
}

TEST(Catlist, ListsEachFileExactly)
{
  testkit::TempDir dir;
  for (const ListingCase &c : listingCases()) {
    SCOPED_TRACE(c.name);
    // The same file is replaced for every case, so each run of the tool sees only its own bytes.
    fixture::writeFile(dir / "05.idx", c.fileBytes);
    testkit::ProcessResult result = testkit::runTool(CATLIST_BIN, {dir / "05.idx"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST(Catlist, WrongArgumentCountPrintsUsage)
{
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"a.idx", "b.idx"}}) {
    testkit::ProcessResult result = testkit::runTool(CATLIST_BIN, args);
    // An exit status keeps only the low 8 bits, so a return of -1 from main arrives as 255.
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "Usage: catlist <filename>\n");
    EXPECT_EQ(result.err, "");
  }
}

// Nothing writes a day file: another owner's file that the user may only
// read (0644, as the installed sample tree) is listed as for its owner.
TEST(Catlist, ListsAFileTheUserMayOnlyRead)
{
  testkit::TempDir dir;
  // Lets another user reach the file through the directory; without search permission there, the
  // open would fail whatever the file's own mode.
  chmod(dir.path().c_str(), 0755);
  // Must be a copy: the vector is a temporary that is gone at the end of this statement, and a
  // reference into it would dangle.
  const ListingCase c = listingCases()[2]; // "one reference"
  fixture::writeFile(dir / "05.idx", c.fileBytes);
  chmod((dir / "05.idx").c_str(), 0644);
  testkit::ProcessOptions asNobody;
  asNobody.unprivileged = true;
  testkit::ProcessResult result = testkit::runTool(CATLIST_BIN, {dir / "05.idx"}, asNobody);
  // The tool prints its failure message on standard output, so that text is shown when the status
  // is wrong.
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, c.expected);
  EXPECT_EQ(result.err, "");
}

TEST(Catlist, FileThatCannotBeOpenedIsReportedWithTheReason)
{
  testkit::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string unreadable = dir / "secret.idx";
  fixture::writeFile(unreadable, fixture::headerBytes({}));
  // Write permission for the owner and nothing else, so reading is refused to the owner and to
  // others alike. The bytes are written first, while the mode still allows it.
  chmod(unreadable.c_str(), 0200);

  // Root may read a file whatever its mode, so this case gives the expected refusal only when the
  // tool runs without privileges.
  testkit::ProcessOptions asNobody;
  asNobody.unprivileged = true;
  const struct {
    std::string path;
    testkit::ProcessOptions options;
    std::string reason;
  } cases[] = {
      {dir / "missing.idx", {}, "No such file or directory"},
      {"", {}, "No such file or directory"},
      {dir.path(), {}, "Is a directory"},
      {"-v", {}, "No such file or directory"},
      {unreadable, asNobody, "Permission denied"},
  };
  // The -v case shows that a lone argument is taken as a file name even when it looks like an
  // option, and the empty path that an empty argument still counts as one.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    testkit::ProcessResult result = testkit::runTool(CATLIST_BIN, {c.path}, c.options);
    const std::string message = "Failed to open: " + c.path + " (" + c.reason + ")";
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, message + "\n");
    // Standard output is no terminal here, so the reason is told on standard error too.
    EXPECT_EQ(result.err, "catlist: " + message + "\n");
  }
}

} // namespace
