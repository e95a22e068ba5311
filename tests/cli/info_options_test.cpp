// --help and --version of the four tools as processes: answered only when the
// option is the single argument, and never reaching a database.
#include <gtest/gtest.h>

#include <sstream>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

struct Tool {
  const char *name;
  const char *bin;
  std::string usage;
};

const Tool tools[] = {
    {"catload", CATLOAD_BIN, "Usage: catload <system e.g. MIS> <Index Direcory>"},
    {"catlist", CATLIST_BIN, "Usage: catlist <filename>"},
    {"usermint", USERMINT_BIN, "Usage - usermint <username>"},
    {"recpeek", RECPEEK_BIN, "command = recpeek <input file> <start offset> [length]"},
};

// Whatever the tool might reach for is there: a parameter file path and answers to prompts.
testkit::ProcessResult run(const std::vector<std::string> &argv, const std::string &secfile = "/nonexistent/secfile")
{
  return testkit::runProcess(argv, testkit::withSecfile(secfile, "pw pw Ann\n"));
}

std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

TEST(InfoOptions, HelpStartsWithTheUsageLine)
{
  for (const Tool &tool : tools) {
    SCOPED_TRACE(tool.name);
    testkit::ProcessResult result = run({tool.bin, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(firstLine(result.out), tool.usage);
    EXPECT_NE(result.out.find("\n  --version "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nParameter file: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nExit status: 0 "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.err, "");
    // Readable on an 80-column terminal.
    std::istringstream text(result.out);
    for (std::string line; std::getline(text, line);)
      EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(InfoOptions, VersionNamesTheToolAndTheProject)
{
  for (const Tool &tool : tools) {
    SCOPED_TRACE(tool.name);
    testkit::ProcessResult result = run({tool.bin, "--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(tool.name) + " (qel) " QEL_VERSION "\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST(InfoOptions, AnyOtherCommandLineKeepsTheUsualBehaviour)
{
  testkit::TempDir dir;
  const struct {
    std::vector<std::string> argv;
    std::string out;
    int status;
  } cases[] = {
      {{CATLOAD_BIN, "--help", "a", "b"}, std::string(tools[0].usage) + "\n", 255},
      {{CATLOAD_BIN, "--version", "a", "b"}, std::string(tools[0].usage) + "\n", 255},
      {{CATLIST_BIN, "--help", "--version"}, std::string(tools[1].usage) + "\n", 255},
      {{USERMINT_BIN, "--version", "ann"}, std::string(tools[2].usage) + "\n", 255},
      {{USERMINT_BIN, "--help", "--help"}, std::string(tools[2].usage) + "\n", 255},
      // A record file named --help that is not there.
      {{RECPEEK_BIN, dir / "--help", "0"}, "Unable to open: " + dir / "--help" + "\n", 255},
      {{RECPEEK_BIN, "--help", "0"}, "Unable to open: --help\n", 255},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    testkit::ProcessResult result = run(c.argv);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
  }
}

TEST(InfoOptions, UsermintHelpAsksNothingAndTouchesNoDatabase)
{
  testkit::SqliteFile db;
  db.writeSecfile();
  const std::string before = fixture::readFile(db.path());
  for (const char *option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    testkit::ProcessResult result = run({USERMINT_BIN, option}, db.secfile());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.find("New password: "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Real name: "), std::string::npos) << result.out;
  }
  EXPECT_EQ(db.count("qel_user"), 0);
  EXPECT_EQ(fixture::readFile(db.path()), before);
}

TEST(InfoOptions, TextThatCannotBeWrittenIsNotASuccess)
{
  for (const Tool &tool : tools) {
    for (const char *option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + option);
      testkit::ProcessResult result =
          run({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", tool.bin, option});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, std::string(tool.name) + ": standard output could not be written\n");
    }
  }
}

} // namespace
