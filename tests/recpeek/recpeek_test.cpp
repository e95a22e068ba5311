// recpeek as a process: which pieces of the file are shown, and how.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

#include "../codepage/cp037_published.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// Runs the recpeek program as a child process and compares its output with exact expected text.
// The fixture writes three 136-byte records anew for each test, so the offset and length cases
// work on known bytes. A successful run prints one line per record and ends with 0, while refused
// arguments and unusable files give a message and 255. The expected conversion comes from a
// separate code page table, not from recpeek itself.
const std::string usage = "command = recpeek <input file> <start offset> [length]\n";

std::string line(const std::string &text) { return text + "\n"; }
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class Recpeek : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Three records of EBCDIC A, B and C.
    file = dir / "records.dat";
    // 408 bytes in all, so offset 408 is the first one past the end.
    fixture::writeFile(file, repeat('\xC1', 136) + repeat('\xC2', 136) + repeat('\xC3', 136));
  }
  testkit::TempDir dir;
  std::string file;
};

// A length is rounded up to whole records: 137 shows two. Records are counted from the offset, not
// from the file's start: offset 10 leaves 398 bytes, so the third line has 126 bytes of C and 10
// of fill. Numbers are read up to the first character that does not fit, which makes "0x10" offset
// 0. With a third argument the length no longer limits the output.
TEST_F(Recpeek, ShowsThePiecesTheOffsetAndLengthSelect)
{
  const std::string a = line(repeat('A', 136)), b = line(repeat('B', 136)), c = line(repeat('C', 136));
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"0"}, a + b + c},
      {{"0", "136"}, a},
      {{"0", "1"}, a},
      {{"0", "137"}, a + b},
      {{"0", "0"}, ""},
      {{"0", "-5"}, ""},
      {{"136", "136"}, b},
      {{"10"}, line(repeat('A', 126) + repeat('B', 10)) + line(repeat('B', 126) + repeat('C', 10)) +
                   line(repeat('C', 126) + repeat('.', 10))},
      {{"0", "136", "ignored"}, a + b + c},
      {{"136x"}, b + c},
      {{" +136", "200abc"}, b + c},
      {{"0x10"}, a + b + c},
      {{"-1"}, ""},
      {{"408"}, ""},
      {{"100000"}, ""},
      {{"0", "9223372036854775807"}, a + b + c},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args{file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    testkit::ProcessResult result = testkit::runTool(RECPEEK_BIN, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST_F(Recpeek, ShowsEveryByteValueConvertedOrAsAFullStop)
{
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    bytes.push_back(static_cast<char>(b));
  fixture::writeFile(dir / "all.dat", bytes);

  std::string expected;
  // 256 bytes fill one record and 120 bytes of a second; the 16 bytes of fill bring the total to
  // 272.
  for (int b = 0; b < 272; ++b) {
    unsigned codePoint = 0; // zero fill after the last byte
    if (b < 256)
      codePoint = cp037CodePoint(b);
    // Only printable ASCII is shown as itself, so accented letters of the code page become full
    // stops too.
    expected += codePoint >= 0x20 && codePoint <= 0x7e ? static_cast<char>(codePoint) : '.';
    if (b % 136 == 135)
      expected += '\n';
  }
  EXPECT_EQ(testkit::runTool(RECPEEK_BIN, {dir / "all.dat", "0"}).out, expected);
}

// A lone "-" passes as an offset, since the complaint is about the length after it. An empty
// length is refused, unlike "0", which shows nothing and succeeds.
TEST_F(Recpeek, UsageAndBadNumbers)
{
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, usage, 255},
      {{file}, usage, 255},
      {{file, "abc"}, "Invalid start offset: abc\n", 255},
      {{file, "99999999999999999999"}, "Invalid start offset: 99999999999999999999\n", 255},
      {{file, "0", ""}, "Invalid length: \n", 255},
      {{file, "-", "x1"}, "Invalid length: x1\n", 255},
      {{dir / "missing.dat", "0"}, "Unable to open: " + dir / "missing.dat" + "\n", 255},
      {{dir.path(), "0"}, "Unable to open: " + dir.path() + "\n", 255},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    testkit::ProcessResult result = testkit::runTool(RECPEEK_BIN, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
  }
}

// Files that cannot be opened, read or positioned in end with a message and 255,
// at once: a FIFO with no writer must not hold recpeek up.
TEST_F(Recpeek, FilesItCannotUseAreReported)
{
  const std::string fifo = dir / "fifo", unreadable = dir / "unreadable.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fixture::writeFile(unreadable, repeat('\xC1', 136));
  chmod(unreadable.c_str(), 0200);
  // User nobody must get through the directory for the refusal to come from the file's own mode.
  chmod(dir.path().c_str(), 0755);
  const std::string cannotPosition = " (recpeek reads files and block devices, not pipes or terminals)";
  testkit::ProcessOptions asNobody, piped;
  asNobody.unprivileged = true;
  // Input given this way makes /dev/stdin a pipe, which opens but cannot be positioned in, even at
  // offset 0.
  piped.input = repeat('\xC1', 136);
  const struct {
    std::string path;
    testkit::ProcessOptions options;
    std::string out;
  } cases[] = {
      {unreadable, asNobody, "Unable to open: " + unreadable + "\n"},
      {fifo, {}, "Unable to position in: " + fifo + cannotPosition + "\n"},
      {"/dev/stdin", piped, "Unable to position in: /dev/stdin" + cannotPosition + "\n"},
      // A file that opens and positions but cannot be read: the first page of
      // a process's memory is never mapped.
      {"/proc/self/mem", {}, "Read error in: /proc/self/mem\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const testkit::ProcessResult result = testkit::runProcess({RECPEEK_BIN, c.path, "0"}, c.options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, c.out);
    // The message goes to both streams, with the program's name in front only on standard error.
    EXPECT_EQ(result.err, "recpeek: " + c.out);
  }
}

} // namespace
