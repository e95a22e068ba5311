// catload --bulk and --skip-loaded as processes against real SQLite files and
// the test PostgreSQL: the same rows as a default run, whole days after a
// kill, each day once after re-runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include "archive_fixture.h"
#include "databases.h"
#include "hostile_tree.h"
#include "index_fixture.h"
#include "open_held.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;
using testkit::Rows;

namespace {

using archive::heldByDate;

using testkit::occurrences;

testkit::ProcessResult catload(const std::string &secfile, const std::vector<std::string> &args)
{
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(secfile));
}

class CatloadBulk : public testkit::BackendTest {
protected:
  testkit::TempDir tree;
};

TEST_P(CatloadBulk, StoresTheRowsOfADefaultRun)
{
  writeHostileTree(tree.path());
  testkit::ScratchDatabase byStatements(GetParam());
  const std::string systemId = "O'Hara\\";
  testkit::ProcessResult plain = catload(byStatements.secfile(), {systemId, tree.path()});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  testkit::ProcessResult bulk = catload(db().secfile(), {"--bulk", systemId, tree.path()});
  ASSERT_EQ(bulk.status, 0) << bulk.out << bulk.err;
  EXPECT_EQ(testkit::withoutRunSummary(bulk.err), "");
  EXPECT_NE(bulk.err, "");

  const Rows expected = allRows(byStatements);
  EXPECT_EQ(expected.size(), 9u + 36u + 2u);
  EXPECT_EQ(allRows(db()), expected);

  // Where there is no io_uring, page files are read one by one: the same rows, the same words.
  testkit::ScratchDatabase oneByOne(GetParam());
  testkit::ProcessResult plainReads = testkit::runTool(
      WITHOUT_IO_URING_BIN, {CATLOAD_BIN, "--bulk", systemId, tree.path()}, testkit::withSecfile(oneByOne.secfile()));
  ASSERT_EQ(plainReads.status, 0) << plainReads.out << plainReads.err;
  EXPECT_EQ(allRows(oneByOne), expected);
  EXPECT_EQ(plainReads.out, bulk.out);

  // The trace: months and day files as in a default run, then what each day stored.
  EXPECT_EQ(occurrences(bulk.out, "month: "), 2u);
  EXPECT_EQ(occurrences(bulk.out, "\tidx: "), 9u);
  EXPECT_EQ(occurrences(bulk.out, "\t\tstored: 6 records\n"), 6u);
  EXPECT_EQ(occurrences(bulk.out, "\t\tstored: 1 records\n"), 2u);
  EXPECT_EQ(occurrences(bulk.out, "\t\tstored: 0 records\n"), 1u);
  EXPECT_EQ(occurrences(bulk.out, "INSERT"), 0u);
  EXPECT_NE(bulk.out.find("\tidx: 03.idx\n\t\tstored: 6 records\n"), std::string::npos) << bulk.out;
}

// The message of a failed run: the line before the one that says what is stored.
std::string failureMessage(const testkit::ProcessResult &result)
{
  const std::vector<std::string> out = testkit::lines(result.out);
  return out.size() < 2 ? "(no message) " + result.out : out[out.size() - 2];
}

TEST_P(CatloadBulk, DamageGivesTheMessageOfADefaultRunAndLosesOnlyItsDay)
{
  const IndexHeader header{'M', 1.0f, 1, 8};
  const IndexRecord sound{1, 1, 1, 1, 1, 1, {"OK"}, "", 0, ""};
  auto naming = [&](const std::string &pageFileName) {
    IndexRecord record = sound;
    record.ofst = 2;
    record.pageFileName = pageFileName;
    return record;
  };
  // Each breaks 202102/05.idx; 202101/01.idx is loaded before, in a run of its own.
  const std::vector<std::pair<const char *, std::function<void(const std::string &)>>> cases{
      {"page file missing, no page folder",
       [&](const std::string &root) { fixture::writeDayIndex(root, "202102", "05.idx", header, {sound, naming("PG")}); }},
      {"page file missing from its folder",
       [&](const std::string &root) {
         fixture::writeDayIndex(root, "202102", "05.idx", header, {naming("P1"), naming("PG")});
         fixture::writePageFile(root, "202102", "05", "P1", {1});
       }},
      {"page file not a multiple of 4",
       [&](const std::string &root) {
         fixture::writeDayIndex(root, "202102", "05.idx", header, {sound, naming("PG")});
         fixture::makeDirs(root + "/202102/05");
         fixture::writeFile(root + "/202102/05/PG", "abcdefg");
       }},
      {"page file is a folder",
       [&](const std::string &root) {
         fixture::writeDayIndex(root, "202102", "05.idx", header, {sound, naming("PG")});
         fixture::makeDirs(root + "/202102/05/PG");
       }},
      {"page file name leaves the page folder",
       [&](const std::string &root) {
         fixture::writeDayIndex(root, "202102", "05.idx", header, {sound, naming("../x")});
       }},
      {"page file under a short month",
       [&](const std::string &root) { fixture::writeDayIndex(root, "2021", "05.idx", header, {sound, naming("PG")}); }},
      {"folder named like a day file", [&](const std::string &root) { fixture::makeDirs(root + "/202102/05.idx"); }},
      {"day file cut inside a record",
       [&](const std::string &root) {
         const std::string path = fixture::writeDayIndex(root, "202102", "05.idx", header, {sound, sound});
         fixture::writeFile(path, fixture::readFile(path).substr(0, 9 + 62 + 20));
       }},
  };
  for (const auto &[name, breakTree] : cases) {
    SCOPED_TRACE(name);
    testkit::TempDir root;
    testkit::ScratchDatabase byStatements(GetParam());
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    fixture::writeDayIndex(root.path(), "202101", "01.idx", header, {sound, sound});
    ASSERT_EQ(catload(db().secfile(), {"--bulk", "MIS", root.path()}).status, 0);
    breakTree(root.path());

    testkit::ProcessResult plain = catload(byStatements.secfile(), {"MIS", root.path()});
    testkit::ProcessResult bulk = catload(db().secfile(), {"--bulk", "--skip-loaded", "MIS", root.path()});
    EXPECT_EQ(plain.status, 255);
    EXPECT_EQ(bulk.status, 255);
    EXPECT_EQ(failureMessage(bulk), failureMessage(plain));
    // The day before was stored by the run before this one.
    EXPECT_EQ(testkit::lines(bulk.out).back(), "No day of this run was stored.");
    // The damaged day left nothing, not even its day row; the day before stays.
    EXPECT_EQ(db().query("SELECT indexdate FROM kr_mainindex_def"), (Rows{{"20210101"}}));
    EXPECT_EQ(db().count("kr_mainindex"), 2);
  }
}

TEST_P(CatloadBulk, RerunsStoreEachDayOnce)
{
  writeHostileTree(tree.path());
  const std::vector<std::string> args{"--skip-loaded", "MIS", tree.path()};
  testkit::ProcessResult first = catload(db().secfile(), args);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const Rows once = allRows(db());

  fixture::writeDayIndex(tree.path(), "202103", "01.idx", {'M', 1.0f, 1, 8}, {{1, 2, 3, 4, 5, 6, {"NEW"}, "", 0, ""}});
  testkit::ProcessResult second = catload(db().secfile(), {"--bulk", "--skip-loaded", "MIS", tree.path()});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(occurrences(second.out, "\t\talready loaded, skipped\n"), 9u) << second.out;
  EXPECT_NE(second.out.find("month: 202103\n\tidx: 01.idx\n\t\tstored: 1 records\n"), std::string::npos);
  EXPECT_EQ(db().count("kr_mainindex"), static_cast<long>(once.size()) - 9 + 1);

  testkit::ProcessResult third = catload(db().secfile(), args);
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(occurrences(third.out, "\t\talready loaded, skipped\n"), 10u) << third.out;
  EXPECT_EQ(db().count("kr_mainindex"), static_cast<long>(once.size()) - 9 + 1);
  EXPECT_EQ(third.out.find("INSERT"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadBulk, ::testing::Values("sqlite", "pgsql"));

// A tree of many days, so that a run can be stopped in the middle of it.
std::map<std::string, long> writeLongTree(const std::string &root, int days, int recordsPerDay)
{
  std::map<std::string, long> recordsByDate;
  const IndexHeader header{'M', 1.0f, 3, 20};
  for (int d = 0; d < days; ++d) {
    const std::string month = "2021" + std::string(d / 25 < 9 ? "0" : "") + std::to_string(1 + d / 25);
    const std::string day = (d % 25 < 9 ? "0" : "") + std::to_string(1 + d % 25);
    std::vector<IndexRecord> records(static_cast<std::size_t>(recordsPerDay));
    for (int r = 0; r < recordsPerDay; ++r) {
      records[r].ofst = static_cast<std::uint32_t>(r);
      records[r].refs = {"INV" + std::to_string(r), "C'" + std::to_string(d), "\\x"};
      if (r % 3 == 0) {
        records[r].pageFileName = "P" + std::to_string(r);
        fixture::writePageFile(root, month, day, records[r].pageFileName, {0, 4096, 8192});
      }
    }
    fixture::writeDayIndex(root, month, day + ".idx", header, records);
    recordsByDate[month + day] = recordsPerDay;
  }
  return recordsByDate;
}


// Starts catload and kills it once its output holds `marker` `times` times.
// A day file far into the tree, when named, is held till then, so that the
// run cannot end before it is killed, however fast it is.
testkit::ProcessResult killedRun(const std::string &secfile, const std::vector<std::string> &args,
                                 const std::string &marker, std::size_t times, const std::string &outputPath,
                                 const std::string &heldDayFile = "")
{
  std::vector<std::string> argv{CATLOAD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto farAhead = heldDayFile.empty() ? nullptr : std::make_unique<testkit::OpenHeld>(heldDayFile);
  testkit::BackgroundProcess run(argv, testkit::withSecfile(secfile), outputPath);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (occurrences(run.outputSoFar(), marker) < times && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  run.signal(SIGKILL);
  return run.wait();
}

TEST_P(CatloadBulk, AKilledBulkRunLeavesWholeDaysAndIsCompletedOnce)
{
  const std::map<std::string, long> inTree = writeLongTree(tree.path(), 40, 1500);
  testkit::TempDir out;
  testkit::ProcessResult killed =
      killedRun(db().secfile(), {"--bulk", "MIS", tree.path()}, "\t\tstored: ", 2, out / "trace",
                archive::dayFile(tree.path(), archive::walkOrder(tree.path())[20]));
  ASSERT_EQ(killed.status, 128 + SIGKILL) << "the run ended before it was killed: " << killed.out;

  long wholeDays = 0;
  for (const auto &[indexDate, held] : heldByDate(db())) {
    SCOPED_TRACE(indexDate);
    EXPECT_EQ(held, std::make_pair(1L, inTree.at(indexDate)));
    ++wholeDays;
  }
  EXPECT_GE(wholeDays, 2);
  EXPECT_LT(wholeDays, 40);

  testkit::ProcessResult rest = catload(db().secfile(), {"--bulk", "--skip-loaded", "MIS", tree.path()});
  ASSERT_EQ(rest.status, 0) << rest.out << rest.err;
  EXPECT_EQ(occurrences(rest.out, "\t\talready loaded, skipped\n"), static_cast<std::size_t>(wholeDays));
  std::map<std::string, std::pair<long, long>> expected;
  for (const auto &[indexDate, records] : inTree)
    expected[indexDate] = {1, records};
  EXPECT_EQ(heldByDate(db()), expected);

  testkit::ProcessResult again = catload(db().secfile(), {"--skip-loaded", "MIS", tree.path()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(occurrences(again.out, "\t\talready loaded, skipped\n"), 40u);
  EXPECT_EQ(heldByDate(db()), expected);
}

// The tree is read ahead of the database, several hundred records at a time:
// a day found damaged while the day before it is still being written must
// still leave that day stored whole, and itself nothing.
TEST_P(CatloadBulk, ADamagedDayReadAheadLeavesTheDaysBeforeItWhole)
{
  const std::map<std::string, long> inTree = writeLongTree(tree.path(), 6, 1500);
  // Far into its day, past the first pieces read ahead.
  const std::string damagedDate = "20210104";
  fixture::writeFile(tree / "202101/04/P1200", "abcdefg");
  testkit::ProcessResult plain = catload(testkit::ScratchDatabase(GetParam()).secfile(), {"MIS", tree.path()});
  testkit::ProcessResult bulk = catload(db().secfile(), {"--bulk", "MIS", tree.path()});
  ASSERT_EQ(bulk.status, 255) << bulk.out << bulk.err;
  EXPECT_EQ(failureMessage(bulk), failureMessage(plain));
  const std::size_t daysStored = occurrences(bulk.out, "\t\tstored: ");
  EXPECT_EQ(testkit::lines(bulk.out).back().rfind("The days before the failure are stored: " +
                                                      std::to_string(daysStored) + " (",
                                                  0),
            0u)
      << bulk.out;

  // Exactly the days the trace calls stored are held, each whole; the run
  // stopped at the damaged day, whatever order the folder listed them in.
  const auto held = heldByDate(db());
  EXPECT_EQ(held.count(damagedDate), 0u);
  EXPECT_EQ(held.size(), occurrences(bulk.out, "\t\tstored: 1500 records\n"));
  for (const auto &[indexDate, rows] : held) {
    SCOPED_TRACE(indexDate);
    EXPECT_EQ(rows, std::make_pair(1L, inTree.at(indexDate)));
  }
  const std::vector<std::string> out = testkit::lines(bulk.out);
  EXPECT_EQ(out.at(out.size() - 3), "\tidx: 04.idx") << bulk.out;
}

// A database that fails the first day while the reading is far ahead of it:
// the run ends at once with the database's reason, nothing stored, and
// does not wait on the reading.
TEST_P(CatloadBulk, ADatabaseFailingEarlyEndsTheRunWithoutWaitingForTheTree)
{
  writeLongTree(tree.path(), 8, 1500);
  testkit::ProcessOptions options = testkit::withSecfile(db().secfile());
  options.timeoutSeconds = 60;
  if (pg()) {
    db().exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
              "$$BEGIN RAISE EXCEPTION 'no rows today'; END$$; "
              "CREATE TRIGGER refuse BEFORE INSERT ON kr_mainindex FOR EACH ROW EXECUTE FUNCTION refuse()");
  } else {
    // A disk that fills within the first day.
    struct stat info;
    ASSERT_EQ(stat(db().sqlite().path().c_str(), &info), 0);
    options.fileSizeLimit = info.st_size + 32 * 1024;
  }
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"--bulk", "MIS", tree.path()}, options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 255) << result.out << result.err;
  // The database's own failures go to standard error.
  EXPECT_NE(result.err.find(pg() ? "no rows today" : "disk"), std::string::npos) << result.err;
  EXPECT_EQ(db().count("kr_mainindex_def"), 0);
  EXPECT_EQ(db().count("kr_mainindex"), 0);
}

TEST(CatloadSkipLoaded, ADayPartlyLoadedByAKilledDefaultRunIsReportedNotDuplicated)
{
  testkit::SqliteFile file;
  testkit::TempDir tree, out;
  const std::map<std::string, long> inTree = writeLongTree(tree.path(), 3, 60);
  // A default run on SQLite stores each statement as it goes; stop it a few records into its first day.
  testkit::ProcessResult killed =
      killedRun(file.secfile(), {"MIS", tree.path()}, "INSERT INTO kr_mainindex ", 5, out / "trace");
  ASSERT_EQ(killed.status, 128 + SIGKILL);

  std::string partDate;
  long partRecords = 0;
  for (const auto &row : file.query("SELECT indexdate, (SELECT count(*) FROM kr_mainindex r WHERE r.indexdate = "
                                    "d.indexdate) FROM kr_mainindex_def d")) {
    partDate = row[0];
    partRecords = std::stol(row[1]);
  }
  ASSERT_FALSE(partDate.empty());
  ASSERT_LT(partRecords, 60);

  // The first run stores the two whole days, the second finds them loaded;
  // the partly loaded day is counted apart from the skipped ones.
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"--skip-loaded"}, "catload: 2 days stored, 0 skipped, 1 partly loaded, 120 records, "},
      {{"--bulk", "--skip-loaded"}, "catload: 0 days stored, 2 skipped, 1 partly loaded, 0 records, "},
  };
  for (const auto &[options, summary] : runs) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    testkit::ProcessResult rest = catload(file.secfile(), args);
    EXPECT_EQ(rest.status, 3);
    EXPECT_NE(rest.out.find("\t\tpartly loaded: " + std::to_string(partRecords) + " records of " + partDate +
                            " are stored with a day row of MIS, the tree has 60; left alone: catload --replace "
                            "stores the date anew\n"),
              std::string::npos)
        << rest.out;
    EXPECT_NE(rest.out.find("Partly loaded days left alone: " + partDate + "\n"), std::string::npos) << rest.out;
    EXPECT_NE(rest.err.find(summary), std::string::npos) << rest.err;
    EXPECT_EQ(file.query("SELECT count(*) FROM kr_mainindex WHERE indexdate = '" + partDate + "'"),
              (Rows{{std::to_string(partRecords)}}));
    EXPECT_EQ(file.count("kr_mainindex_def"), 3);
    EXPECT_EQ(file.count("kr_mainindex"), partRecords + 120);
  }
}

TEST(CatloadOptions, OtherFormsGetTheUsageLine)
{
  testkit::TempDir dir;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"MIS", dir.path(), "--bulk"}, {"--bulk", "--bulk", "MIS", dir.path()},
        {"--bulk", "--skip-loaded", dir.path()}, {"-b", "MIS", dir.path()},
        {"--bulk", "--skip-loaded", "MIS", dir.path(), "x"}, {"--jobs", "2", "MIS", dir.path()},
        {"--bulk", "--jobs", "0", "MIS", dir.path()}, {"--bulk", "--jobs", "65", "MIS", dir.path()},
        {"--bulk", "--jobs=+2", "MIS", dir.path()}, {"--bulk", "--jobs", "2", "--jobs=2", "MIS", dir.path()},
        {"--bulk", "MIS", dir.path(), "--jobs", "2"}, {"--bulk", "--jobs"}}) {
    testkit::ProcessResult result = catload(dir / "no-secfile", args);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "Usage: catload <system e.g. MIS> <Index Direcory>\n");
  }
}

// An option's name is never taken for the system id; after "--" it is one.
TEST(CatloadOptions, AnOptionWordIsASystemIdOnlyAfterDashDash)
{
  testkit::SqliteFile file;
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {}, {});
  for (const char *option : {"--bulk", "--skip-loaded"}) {
    SCOPED_TRACE(option);
    testkit::ProcessResult refused = catload(file.secfile(), {option, tree.path()});
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, "Usage: catload <system e.g. MIS> <Index Direcory>\n");
  }
  EXPECT_EQ(file.count("kr_mainindex_def"), 0);
  testkit::ProcessResult result = catload(file.secfile(), {"--", "--bulk", tree.path()});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("VALUES ('--bulk','20210105') ;"), std::string::npos) << result.out;
  EXPECT_EQ(file.query("SELECT systemid FROM kr_mainindex_def"), (Rows{{"--bulk"}}));
}

} // namespace

namespace {

// Every byte but NUL in a reference, the empty reference, records of no
// references, and of no, one and many page offsets: --bulk stores what a
// default run stores, on a database that takes every byte (LATIN1); a UTF8
// database refuses bytes that are not UTF-8 in either mode, and stores
// nothing of that day.
TEST(CatloadBulkPg, EveryByteOfAReferenceIsStoredAsADefaultRunStoresIt)
{
  QEL_REQUIRE_POSTGRES();
  const IndexHeader fiveRefs{'M', 1.0f, 5, 30};
  std::vector<IndexRecord> records;
  std::vector<std::string> refs;
  for (int byte = 1; byte <= 255; byte += 30) {
    std::string ref;
    for (int b = byte; b < byte + 30 && b <= 255; ++b)
      ref += static_cast<char>(b);
    refs.push_back(ref);
    if (refs.size() == 5) {
      records.push_back({1, 2, 3, 4, 5, 6, refs, "", 0, ""});
      refs.clear();
    }
  }
  refs.push_back("");
  records.push_back({7, 0, 0, 0, 0, 0, refs, "", 0, "P0"});
  testkit::TempDir tree;
  fixture::writePageFile(tree.path(), "202101", "05", "P0", {});
  fixture::writePageFile(tree.path(), "202101", "05", "P1", {-1});
  std::vector<std::int32_t> many(3000);
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = static_cast<std::int32_t>(i * 4096);
  fixture::writePageFile(tree.path(), "202101", "05", "P2", many);
  records.push_back({8, 0, 0, 0, 0, 0, {"x"}, "", 0, "P1"});
  records.push_back({9, 0, 0, 0, 0, 0, {"y"}, "", 0, "P2"});
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", fiveRefs, records);
  fixture::writeDayIndex(tree.path(), "202101", "06.idx", {}, {{10, 0, 0, 0, 0, 0, {}, "", 0, ""}});

  for (const std::string encoding : {"LATIN1", "UTF8"}) {
    SCOPED_TRACE(encoding);
    testkit::PgScratchDb plainDb(encoding), bulkDb(encoding);
    const testkit::ProcessResult plain = catload(plainDb.secfile(), {"MIS", tree.path()});
    const testkit::ProcessResult bulk = catload(bulkDb.secfile(), {"--bulk", "MIS", tree.path()});
    const std::string rows = "SELECT indexdate, pages, volume, fileno, ofst, lastofst, reclen, "
                             "encode(convert_to(array_to_string(refs, '|'), getdatabaseencoding()), 'hex'), "
                             "cardinality(refs), fastpages::text, coalesce(fastpagesofst::text, '<null>') "
                             "FROM kr_mainindex ORDER BY pages";
    if (encoding == "LATIN1") {
      ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
      ASSERT_EQ(bulk.status, 0) << bulk.out << bulk.err;
      EXPECT_EQ(bulkDb.query(rows), plainDb.query(rows));
      EXPECT_EQ(bulkDb.query(rows).size(), records.size() + 1);
    } else {
      EXPECT_EQ(plain.status, 255);
      EXPECT_EQ(bulk.status, 255);
      for (const testkit::ProcessResult *run : {&plain, &bulk})
        EXPECT_NE(run->err.find("invalid byte sequence for encoding \"UTF8\""), std::string::npos) << run->err;
      for (const char *table : {"kr_mainindex", "kr_mainindex_def"})
        EXPECT_EQ(bulkDb.query(std::string("SELECT count(*) FROM ") + table + " WHERE indexdate = '20210105'"),
                  (Rows{{"0"}}));
    }
  }
}

} // namespace

namespace {

// A reader of the trace slower than the run: the run waits on its output
// between days, and no session waits idle in a transaction meanwhile, which
// a server's idle_in_transaction_session_timeout would end.
TEST(CatloadBulkPg, ASlowReaderOfTheTraceHoldsNoTransactionOpen)
{
  QEL_REQUIRE_POSTGRES();
  testkit::TempDir tree;
  constexpr int days = 3000; // a trace well past what a pipe holds
  for (int day = 0; day < days; ++day)
    fixture::writeEmptyDay(tree.path(), 210100, day);
  for (const std::string options : {"--bulk", "--bulk --skip-loaded", "--bulk --jobs 2 --skip-loaded"}) {
    SCOPED_TRACE(options);
    testkit::PgScratchDb pg;
    pg.exec("ALTER DATABASE " + pg.name() + " SET idle_in_transaction_session_timeout = '500ms'");
    const testkit::ProcessResult run = testkit::runProcess(
        {"/bin/bash", "-c",
         "set -o pipefail; \"$0\" " + options + " MIS \"$1\" | { sleep 2; cat > /dev/null; }",
         CATLOAD_BIN, tree.path()},
        testkit::withSecfile(pg.secfile()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(pg.count("kr_mainindex_def"), days);
  }
}

} // namespace
