// catload --keep-going as a process against real SQLite files and the test
// PostgreSQL, in every mode: a day file that cannot be read whole is left out
// and named, every other day is stored whole, and the run ends with 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <unistd.h>

#include "Options.h"
#include "RunLedger.h"
#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;

namespace {

using archive::heldByDate;

using testkit::occurrences;

constexpr int daysLeftOutStatus = 2;
const std::string lastLinePrefix = "Days left out, not readable whole or refused by the database: ";

testkit::ProcessResult catload(const std::string &secfile, std::vector<std::string> args)
{
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(secfile));
}

// 28 days over two months, records of several references, every third
// naming a page file; 202102/03.idx holds no records, so that with --bulk it
// waits to be committed with the day after it. Returns the records per date.
std::map<std::string, long> writeTree(const std::string &root)
{
  std::map<std::string, long> recordsByDate;
  const IndexHeader header{'M', 1.0f, 2, 12};
  for (int d = 0; d < 28; ++d) {
    const std::string month = d < 14 ? "202101" : "202102";
    const std::string day = (d % 14 < 9 ? "0" : "") + std::to_string(1 + d % 14);
    const int count = month + day == "20210203" ? 0 : 3 + d % 5;
    std::vector<IndexRecord> records(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      records[r].ofst = static_cast<std::uint32_t>(100 * r);
      records[r].refs = {"INV" + std::to_string(d) + "-" + std::to_string(r), "C'" + day};
      if (r % 3 == 1) {
        records[r].pageFileName = "P" + std::to_string(r);
        fixture::writePageFile(root, month, day, records[r].pageFileName, {0, 512, 1024});
      }
    }
    fixture::writeDayIndex(root, month, day + ".idx", header, records);
    recordsByDate[month + day] = count;
  }
  return recordsByDate;
}


// The days the last line names, sorted (the walk takes them in the folders' order).
std::vector<std::string> namedLeftOut(const testkit::ProcessResult &result)
{
  const std::vector<std::string> out = testkit::lines(result.out);
  if (out.empty() || out.back().rfind(lastLinePrefix, 0) != 0)
    return {"(no such last line) " + (out.empty() ? "" : out.back())};
  std::vector<std::string> names;
  std::istringstream list(out.back().substr(lastLinePrefix.size()));
  for (std::string name; std::getline(list, name, ',');)
    names.push_back(name.substr(name.front() == ' ' ? 1 : 0));
  std::sort(names.begin(), names.end());
  return names;
}

struct Mode {
  const char *name;
  std::vector<std::string> options;
  bool statements; // the trace shows each statement
};

const std::vector<Mode> modes{
    {"default run", {"--keep-going"}, true},
    {"--bulk", {"--keep-going", "--bulk"}, false},
    {"--bulk --jobs 3", {"--bulk", "--jobs", "3", "--keep-going"}, false},
    {"--skip-loaded", {"--skip-loaded", "--keep-going"}, true},
};

class CatloadKeepGoing : public testkit::BackendTest {};

// One day file cut inside a record (found when it is opened) and one whose
// fourth record names a missing page file (found after three of its rows
// were written): both are left out whole, every other day is stored whole.
TEST_P(CatloadKeepGoing, LeavesOutTheDaysItCannotReadAndStoresEveryOther)
{
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.name);
    testkit::TempDir tree;
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::map<std::string, long> expected = writeTree(tree.path());
    const std::string cut = tree / "202101/10.idx";
    const std::string whole = fixture::readFile(cut);
    fixture::writeFile(cut, whole.substr(0, whole.size() - 10));
    ASSERT_EQ(unlink((tree / "202102/04/P4").c_str()), 0);
    expected.erase("20210110");
    expected.erase("20210204");

    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, daysLeftOutStatus) << result.out << result.err;

    std::map<std::string, std::pair<long, long>> held;
    for (const auto &[indexDate, records] : expected)
      held[indexDate] = {1, records};
    EXPECT_EQ(heldByDate(db()), held);

    EXPECT_EQ(namedLeftOut(result), (std::vector<std::string>{"202101/10.idx", "202102/04.idx"})) << result.out;
    const std::string damaged = "Damaged index file (not a whole number of records): " + cut;
    const std::string missing = "Unable to open: " + (tree / "202102/04/P4");
    EXPECT_NE(result.out.find("\tidx: 10.idx\n\t\tleft out: " + damaged + "\n"), std::string::npos) << result.out;
    // The day's lines up to the failure, then the line that takes it back:
    // in a default run the statements of its first three records.
    const std::vector<std::string> out = testkit::lines(result.out);
    const auto leftOut = std::find(out.begin(), out.end(), "\t\tleft out: " + missing);
    ASSERT_NE(leftOut, out.end()) << result.out;
    ASSERT_NE(leftOut, out.begin());
    if (mode.statements) {
      EXPECT_EQ(leftOut[-1].rfind("INSERT INTO kr_mainindex ", 0), 0u) << leftOut[-1];
      EXPECT_NE(leftOut[-1].find("INV17-3"), std::string::npos) << leftOut[-1];
    } else {
      EXPECT_EQ(leftOut[-1], "\tidx: 04.idx");
    }
    EXPECT_EQ(occurrences(result.out, "\t\tleft out: "), 2u);
    EXPECT_NE(result.err.find("catload: left out 202101/10.idx: " + damaged + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("catload: left out 202102/04.idx: " + missing + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", 2 left out, "), std::string::npos) << result.err;
    if (!mode.statements) {
      EXPECT_EQ(occurrences(result.out, "\t\tstored: "), 26u) << result.out;
    }
  }
}

// Where both streams go to one place (a terminal, a log), what standard
// error says of a day left out follows the day's own lines, in the runs
// that store the days in the walk's order. (With several workers a day's
// lines may wait for the days before it, while standard error says at once
// what became of it.)
TEST_P(CatloadKeepGoing, StandardErrorNamesADayLeftOutAfterItsTraceLines)
{
  testkit::TempDir tree;
  writeTree(tree.path());
  const std::string cut = tree / "202101/01.idx";
  const std::string whole = fixture::readFile(cut);
  fixture::writeFile(cut, whole.substr(0, whole.size() - 10));
  const std::string reason = "Damaged index file (not a whole number of records): " + cut;
  for (const Mode &mode : modes) {
    if (std::find(mode.options.begin(), mode.options.end(), "--jobs") != mode.options.end())
      continue;
    SCOPED_TRACE(mode.name);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    const std::string command = "exec \"$0\" \"$@\" 2>&1";
    std::vector<std::string> argv{"/bin/sh", "-c", command, CATLOAD_BIN};
    argv.insert(argv.end(), mode.options.begin(), mode.options.end());
    argv.insert(argv.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = testkit::runProcess(argv, testkit::withSecfile(db().secfile()));
    EXPECT_EQ(result.status, daysLeftOutStatus) << result.out;
    EXPECT_NE(result.out.find("\tidx: 01.idx\n\t\tleft out: " + reason + "\ncatload: left out 202101/01.idx: " +
                              reason + "\n"),
              std::string::npos)
        << result.out;
  }
}

TEST_P(CatloadKeepGoing, ATreeReadWholeEndsWithZero)
{
  testkit::TempDir tree;
  const std::map<std::string, long> inTree = writeTree(tree.path());
  std::map<std::string, std::pair<long, long>> whole;
  for (const auto &[indexDate, records] : inTree)
    whole[indexDate] = {1, records};
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.name);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("left out"), std::string::npos) << result.out;
    EXPECT_EQ(testkit::withoutRunSummary(result.err), "");
    EXPECT_EQ(heldByDate(db()), whole);
  }
}

// A folder that cannot be listed would leave its days out unseen: the run
// stops as without the option, and names the days left out before it.
TEST_P(CatloadKeepGoing, AFolderThatCannotBeListedStillStopsTheRun)
{
  testkit::TempDir tree;
  const IndexHeader header{'M', 1.0f, 1, 8};
  fixture::writeDayIndex(tree.path(), "202101", "01.idx", header, {{1, 1, 1, 1, 1, 1, {"A"}, "", 0, ""}});
  fixture::makeDirs(tree / "202101/02.idx");
  ASSERT_EQ(symlink((tree / "not-mounted").c_str(), (tree / "202102").c_str()), 0);
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.name);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_NE(result.out.find("Unable to open: " + (tree / "202102") + " ("), std::string::npos) << result.out;
    // When the folders listed 202101 first, its day left out is named still.
    if (result.out.find("\tidx: 02.idx\n") != std::string::npos) {
      EXPECT_EQ(namedLeftOut(result), (std::vector<std::string>{"202101/02.idx"})) << result.out;
    }

  }
}

// With --bulk the rows are sent in pieces while the day is still being
// read: a day found damaged far into it is rolled back after its first
// pieces went out, and the same connection stores the days after it.
TEST_P(CatloadKeepGoing, ADayDamagedPastItsFirstPiecesIsRolledBackAndTheConnectionGoesOn)
{
  testkit::TempDir tree;
  const IndexHeader header{'M', 1.0f, 1, 10};
  std::vector<IndexRecord> records(1500);
  for (std::size_t r = 0; r < records.size(); ++r) {
    records[r].ofst = static_cast<std::uint32_t>(r);
    records[r].refs = {"R" + std::to_string(r)};
  }
  records[1200].pageFileName = "P1200";
  for (const char *day : {"01", "02", "03", "04"})
    fixture::writeDayIndex(tree.path(), "202103", std::string(day) + ".idx", header, records);
  for (const char *day : {"01", "03", "04"})
    fixture::writePageFile(tree.path(), "202103", day, "P1200", {0, 4096});
  for (const Mode &mode : modes) {
    if (mode.statements)
      continue;
    SCOPED_TRACE(mode.name);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, daysLeftOutStatus) << result.out << result.err;
    EXPECT_EQ(namedLeftOut(result), (std::vector<std::string>{"202103/02.idx"})) << result.out;
    using Held = std::map<std::string, std::pair<long, long>>;
    EXPECT_EQ(heldByDate(db()), (Held{{"20210301", {1, 1500}}, {"20210303", {1, 1500}}, {"20210304", {1, 1500}}}));
  }
}

// Only the tree's failures leave a day out: a database that refuses the
// records stops the run as without the option.
TEST_P(CatloadKeepGoing, ADatabaseFailureStillStopsTheRun)
{
  testkit::TempDir tree;
  writeTree(tree.path());
  if (pg()) {
    db().exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
              "$$BEGIN RAISE EXCEPTION 'no rows today'; END$$; "
              "CREATE TRIGGER refuse BEFORE INSERT ON kr_mainindex FOR EACH ROW EXECUTE FUNCTION refuse()");
  } else {
    db().exec("DROP TABLE kr_mainindex");
  }
  for (const Mode &mode : modes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> args = mode.options;
    args.insert(args.end(), {"MIS", tree.path()});
    const testkit::ProcessResult result = catload(db().secfile(), args);
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_EQ(result.out.find("left out"), std::string::npos) << result.out;
    // A default run stops at its first record.
    if (mode.statements) {
      EXPECT_EQ(occurrences(result.out, "\tidx: "), 1u) << result.out;
    }
  }
}

TEST(CommandLine, KeepGoingGoesWithEveryMode)
{
  struct Case {
    std::vector<const char *> args;
    bool accepted, keepGoing;
  } cases[] = {
      {{"--keep-going", "MIS", "/srv/index"}, true, true},
      {{"MIS", "/srv/index"}, true, false},
      {{"--bulk", "--jobs", "2", "--keep-going", "--skip-loaded", "MIS", "/srv/index"}, true, true},
      {{"--keep-going", "--keep-going", "MIS", "/srv/index"}, false, false},
      {{"--keep-going", "/srv/index"}, false, false},
      {{"MIS", "/srv/index", "--keep-going"}, false, false},
      {{"--keep-going=yes", "MIS", "/srv/index"}, false, false},
  };
  for (const Case &c : cases) {
    std::vector<const char *> args = c.args;
    args.insert(args.begin(), "catload");
    const std::optional<CommandLine> line = parseCommandLine(static_cast<int>(args.size()), args.data());
    ASSERT_EQ(line.has_value(), c.accepted) << args.size();
    if (line) {
      EXPECT_EQ(line->keepGoing, c.keepGoing);
    }
  }
}

// Workers report days out of turn; the last line names them in the walk's
// order, the first RunLedger::namedLeftOut of them, then how many more.
TEST(RunLedger, NamesTheDaysLeftOutInTheWalksOrderAndCountsThoseBeyond)
{
  struct Case {
    std::vector<long long> days; // as reported
    std::string named;
    const char *summaryPart;
  } cases[] = {
      {{3}, "202101/03.idx", "1 left out, "},
      {{9, 2, 5}, "202101/02.idx, 202101/05.idx, 202101/09.idx", "3 left out, "},
  };
  for (const Case &c : cases) {
    RunLedger ledger;
    for (long long day : c.days)
      ledger.dayLeftOut(day, "202101/" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".idx");
    EXPECT_EQ(ledger.daysLeftOut(), static_cast<long long>(c.days.size()));
    EXPECT_EQ(ledger.leftOutDays(), "Days left out, not readable whole or refused by the database: " + c.named);
    EXPECT_NE(ledger.summary().find(c.summaryPart), std::string::npos) << ledger.summary();
  }

  RunLedger many;
  const long long total = static_cast<long long>(RunLedger::namedLeftOut) + 7;
  for (long long day = total; day >= 1; --day)
    many.dayLeftOut(day, "d" + std::to_string(day));
  const std::string line = many.leftOutDays();
  EXPECT_EQ(line.rfind("Days left out, not readable whole or refused by the database: d1, d2, ", 0), 0u) << line;
  EXPECT_NE(line.find(", d" + std::to_string(RunLedger::namedLeftOut) + ", and 7 more, each told on standard error"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find(", d" + std::to_string(RunLedger::namedLeftOut + 1) + ","), std::string::npos) << line;
  EXPECT_EQ(RunLedger().summary().find("left out"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadKeepGoing, ::testing::Values("sqlite", "pgsql"));

} // namespace
