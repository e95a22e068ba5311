// --help and --version of the four tools as processes: answered wherever they
// stand before an argument "--", and never reaching a database.
#include <gtest/gtest.h>

#include <sstream>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// One tool as the loops below see it: the name it gives itself in its messages, the path of its
// executable, and the exact first line of its help.
struct Tool {
  const char *name;
  const char *bin;
  std::string usage;
};

// AfterDoubleDashOrInAnotherFormTheyAreArguments picks catlist and usermint by their positions 1
// and 2, so the order counts. The usage lines are compared whole and must match the tools' output
// to the letter.
const Tool tools[] = {
    {"catload", CATLOAD_BIN, "Usage: catload <system e.g. MIS> <Index Direcory>"},
    {"catlist", CATLIST_BIN, "Usage: catlist <filename>"},
    {"usermint", USERMINT_BIN, "Usage - usermint <username>"},
    {"recpeek", RECPEEK_BIN, "command = recpeek <input file> <start offset> [length]"},
};

// Whatever the tool might reach for is there: a parameter file path and answers to prompts.
testkit::ProcessResult run(const std::vector<std::string> &argv, const std::string &secfile = "/nonexistent/secfile")
{
  // The default path does not exist, so a tool that goes on to its database ends with an error the
  // tests can see.
  return testkit::runProcess(argv, testkit::withSecfile(secfile, "pw pw Ann\n"));
}

// Without a newline find gives npos and substr returns the whole text, so empty output gives an
// empty line and a failed comparison, not an exception.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

TEST(InfoOptions, HelpStartsWithTheUsageLine)
{
  for (const Tool &tool : tools) {
    SCOPED_TRACE(tool.name);
    testkit::ProcessResult result = run({tool.bin, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(firstLine(result.out), tool.usage);
    // The newline and two blanks in front tie the match to the start of an option's own line; a
    // mention inside a sentence does not count.
    EXPECT_NE(result.out.find("\n  --version "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nParameter file: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nExit status: 0 "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    EXPECT_EQ(result.err, "");
    // Readable on an 80-column terminal.
    std::istringstream text(result.out);
    // getline drops the newline, so the limit of 79 applies to the bytes of the line alone.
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

TEST(InfoOptions, AnsweredWhereverTheyStandBeforeDoubleDash)
{
  const std::string help = "help", version = "version";
  // The first of the two options decides: "--version --help" gives the version, "--help --version"
  // the help. They are answered before the arguments are counted, as "catload --help a b" shows.
  const struct {
    std::vector<std::string> argv;
    std::string answer;
  } cases[] = {
      {{CATLOAD_BIN, "--help", "a", "b"}, help},
      {{CATLOAD_BIN, "--help", "x"}, help},
      {{CATLOAD_BIN, "MIS", "--version"}, version},
      {{CATLOAD_BIN, "--bulk", "--skip-loaded", "MIS", "/srv/index", "--help"}, help},
      {{CATLOAD_BIN, "--version", "--help"}, version},
      {{CATLIST_BIN, "--help", "--version"}, help},
      {{CATLIST_BIN, "x.idx", "--version"}, version},
      {{USERMINT_BIN, "--version", "ann"}, version},
      {{USERMINT_BIN, "ann", "--help", "--"}, help},
      {{RECPEEK_BIN, "--help", "0"}, help},
      {{RECPEEK_BIN, "records.dat", "0", "136", "--version"}, version},
  };
  for (const auto &c : cases) {
    std::string line;
    // Without a slash rfind gives npos, and npos + 1 is 0, so such an argument stays whole;
    // "/srv/index" is shortened to "index".
    for (const std::string &arg : c.argv)
      line += arg.substr(arg.rfind('/') + 1) + " ";
    SCOPED_TRACE(line);
    const std::string name = c.argv[0].substr(c.argv[0].rfind('/') + 1);
    testkit::ProcessResult result = run(c.argv);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The help must be the same text that a plain --help gives, whatever else is on the line. The
    // version line is built from the base name of the executable, which therefore has to be the
    // tool's name.
    if (c.answer == help)
      EXPECT_EQ(result.out, run({c.argv[0], "--help"}).out);
    else
      EXPECT_EQ(result.out, name + " (qel) " QEL_VERSION "\n");
  }
}

TEST(InfoOptions, AfterDoubleDashOrInAnotherFormTheyAreArguments)
{
  // Stays empty, so the path of --help inside it names a missing file. Such a path, like
  // "./--help", is not equal to the option as a whole argument and is taken for a file name.
  testkit::TempDir dir;
  const struct {
    std::vector<std::string> argv;
    std::string out;
    int status;
  } cases[] = {
      // "--" is an argument like any other: with it, two are too many for catlist.
      {{CATLIST_BIN, "--", "--help"}, std::string(tools[1].usage) + "\n", 255},
      {{USERMINT_BIN, "--", "--version"}, std::string(tools[2].usage) + "\n", 255},
      // After "--" catload takes --help for the system id, and goes for its database.
      {{CATLOAD_BIN, "--bulk", "--", "--help", "x"}, "Unable to open: /nonexistent/secfile\n", 255},
      {{CATLIST_BIN, "--help=all"}, "Failed to open: --help=all (No such file or directory)\n", 255},
      {{CATLIST_BIN, "-h"}, "Failed to open: -h (No such file or directory)\n", 255},
      // A record file named --help that is not there.
      {{RECPEEK_BIN, dir / "--help", "0"}, "Unable to open: " + dir / "--help" + "\n", 255},
      {{RECPEEK_BIN, "./--help", "0"}, "Unable to open: ./--help\n", 255},
      {{RECPEEK_BIN, "./--help", "0", "--", "--help"}, "Unable to open: ./--help\n", 255},
  };
  for (const auto &c : cases) {
    // Reads argv[1], so each case needs at least one argument after the tool.
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    testkit::ProcessResult result = run(c.argv);
    EXPECT_EQ(result.status, c.status);
    // The usage and error texts are expected on standard output here; standard error is not
    // compared.
    EXPECT_EQ(result.out, c.out);
  }
}

// "catload --help x" once took --help for a system id and connected.
TEST(InfoOptions, CatloadAnswersWithoutTouchingTheDatabase)
{
  testkit::SqliteFile db;
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "01.idx", {'M', 1.0f, 1, 8}, {{1, 2, 3, 4, 5, 6, {"R"}, "", 0, ""}});
  // The file is compared byte for byte at the end, which also shows a write that leaves the row
  // counts as they were.
  const std::string before = fixture::readFile(db.path());
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--help", tree.path()}, {"MIS", tree.path(), "--version"},
        {"--bulk", "--help", tree.path()}, {"--skip-loaded", "MIS", tree.path(), "--version"}}) {
    // Reads two elements, so each argument list needs at least two.
    SCOPED_TRACE(args[0] + " " + args[1]);
    testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(db.secfile()));
    EXPECT_EQ(result.status, 0);
    // A run prints "month: " for a month directory it enters; without it the tree was not walked
    // either.
    EXPECT_EQ(result.out.find("month: "), std::string::npos) << result.out;
  }
  EXPECT_EQ(db.count("kr_mainindex_def"), 0);
  EXPECT_EQ(fixture::readFile(db.path()), before);
}

// Every option a tool takes is named on a line of its own in --help.
TEST(InfoOptions, HelpNamesEveryOption)
{
  const std::vector<std::string> common{"--help", "--version"};
  for (const Tool &tool : tools) {
    SCOPED_TRACE(tool.name);
    std::vector<std::string> options = common;
    if (std::string(tool.name) == "catload")
      options.insert(options.end(), {"--bulk", "--skip-loaded", "--report"});
    const std::string help = run({tool.bin, "--help"}).out;
    for (const std::string &option : options)
      EXPECT_NE(help.find("\n  " + option + " "), std::string::npos) << option;
  }
}

TEST(InfoOptions, UsermintHelpAsksNothingAndTouchesNoDatabase)
{
  testkit::SqliteFile db;
  // Here the parameter file is real and run() supplies answers to the prompts, so a tool that went
  // on regardless could store a user and be found out by the row count.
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
      // The shell gets the tool as $0 and the option as $1, and exec replaces it, so the status is
      // the tool's own. Writes to /dev/full fail with "no space left"; as output may be buffered,
      // the tool can notice this as late as its last flush.
      testkit::ProcessResult result =
          run({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", tool.bin, option});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, std::string(tool.name) + ": standard output could not be written\n");
    }
  }
}

} // namespace
