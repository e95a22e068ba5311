// catload --report FILE against real SQLite files and the test PostgreSQL:
// in every mode one JSON line per day file of the tree with its outcome, and
// a last line whose status is the run's and whose counts are the lines'; a
// run stopped by a signal reports stored exactly the days the database
// holds; a report that cannot be made stops the run before it begins.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "archive_fixture.h"
#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using nlohmann::json;
using testkit::ProcessResult;

namespace {

using archive::record;

const fixture::IndexHeader header{'M', 1.0f, 2, 8};

// A day file whose name is not UTF-8: its date is 2021011.
const std::string latinName = "1.idx\xe9";

struct Report {
  std::vector<json> days;
  json summary; // null when the run wrote none
  std::string fault; // why the file is not a report
};

// Every line whole JSON, the summary last if anywhere, nothing after it.
Report readReport(const std::string &path)
{
  Report report;
  const std::string text = fixture::readFile(path);
  if (!text.empty() && text.back() != '\n')
    report.fault = "the last line is not whole";
  for (const std::string &line : testkit::lines(text)) {
    json object;
    try {
      object = json::parse(line);
    } catch (const json::exception &error) {
      report.fault += "not JSON: " + line + " (" + error.what() + ")\n";
      continue;
    }
    if (!report.summary.is_null())
      report.fault += "a line after the summary: " + line + "\n";
    if (object.value("summary", false))
      report.summary = object;
    else
      report.days.push_back(object);
  }
  return report;
}

// The summary's counts are the lines' outcomes, its records those stored.
void expectSummaryOfLines(const Report &report)
{
  std::map<std::string, long long> counts;
  long long records = 0;
  for (const json &day : report.days) {
    const std::string outcome = day.at("outcome");
    ++counts[outcome];
    if (outcome == "stored" || outcome == "replaced")
      records += day.at("records").get<long long>();
  }
  std::map<std::string, long long> summed;
  for (const auto &[key, value] : report.summary.items())
    if (key != "summary" && key != "status" && key != "records" && key != "seconds" && value != 0)
      summed[key] = value.get<long long>();
  EXPECT_EQ(summed, counts) << report.summary.dump();
  EXPECT_EQ(report.summary.at("records").get<long long>(), records) << report.summary.dump();
  EXPECT_TRUE(report.summary.at("seconds").is_number()) << report.summary.dump();
}

class CatloadReport : public testkit::BackendTest {
protected:
  // Two months: a date of two day files (7.idxa, 7.idxb), a day file of
  // no records, one whose name is not UTF-8. Returns the records per file.
  std::map<std::string, long long> writeTree()
  {
    std::filesystem::remove_all(tree.path() + "/202101");
    std::filesystem::remove_all(tree.path() + "/202102");
    fixture::writeDayIndex(tree.path(), "202101", "01.idx", header, {record(1), record(2, "PG"), record(3)});
    fixture::writePageFile(tree.path(), "202101", "01", "PG", {0, 4096});
    fixture::writeDayIndex(tree.path(), "202101", "02.idx", header, {record(4), record(5)});
    fixture::writeDayIndex(tree.path(), "202101", latinName, header, {record(6)});
    fixture::writeDayIndex(tree.path(), "202102", "05.idx", header, {record(7)});
    fixture::writeDayIndex(tree.path(), "202102", "7.idxa", header, {record(8), record(9)});
    fixture::writeDayIndex(tree.path(), "202102", "7.idxb", header, {record(10)});
    fixture::writeDayIndex(tree.path(), "202102", "09.idx", header, {});
    return {{"202101/01.idx", 3}, {"202101/02.idx", 2}, {"202101/1.idx\xef\xbf\xbd", 1}, {"202102/05.idx", 1},
            {"202102/7.idxa", 2},  {"202102/7.idxb", 1},  {"202102/09.idx", 0}};
  }
  ProcessResult catload(const std::vector<std::string> &options)
  {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(db().secfile()));
  }
  void clear() const { db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def"); }
  void load()
  {
    clear();
    const ProcessResult loaded = catload({});
    ASSERT_EQ(loaded.status, 0) << loaded.out << loaded.err;
  }
  // Since the load: a record of 20210102 changed, 20210205 gone.
  void changeArchive() const
  {
    db().exec("UPDATE kr_mainindex SET lastofst = lastofst + 1 WHERE indexdate = '20210102'");
    db().exec("DELETE FROM kr_mainindex WHERE indexdate = '20210205'");
    db().exec("DELETE FROM kr_mainindex_def WHERE indexdate = '20210205'");
  }

  testkit::TempDir tree, dir;
};

TEST_P(CatloadReport, EachDayFileHasItsOutcomeAndTheSummaryTheRunsStatus)
{
  struct Case {
    const char *name;
    std::function<void()> before;
    std::vector<std::string> options;
    int status;
    const char *outcome;                       // of every day file but those below
    std::map<std::string, std::string> others; // file: outcome
    // Day files skipped unread, their records not known: a date of several
    // held whole when a --bulk run began.
    std::set<std::string> unread = {};
  };
  const std::vector<Case> cases{
      {"default", [&] { clear(); }, {}, 0, "stored", {}},
      {"--bulk", [&] { clear(); }, {"--bulk"}, 0, "stored", {}},
      {"--bulk --jobs 2", [&] { clear(); }, {"--bulk", "--jobs", "2"}, 0, "stored", {}},
      {"--skip-loaded again", [&] { load(); }, {"--skip-loaded"}, 0, "skipped", {}},
      {"--bulk --skip-loaded again",
       [&] { load(); },
       {"--bulk", "--skip-loaded"},
       0,
       "skipped",
       {},
       {"202102/7.idxa", "202102/7.idxb"}},
      {"--check of what was loaded", [&] { load(); }, {"--check"}, 0, "held", {}},
      {"--check --jobs 2 after a change",
       [&] {
         load();
         changeArchive();
       },
       {"--check", "--jobs", "2"},
       1,
       "held",
       {{"202101/02.idx", "different"}, {"202102/05.idx", "missing"}}},
      {"--check after a change",
       [&] {
         load();
         changeArchive();
       },
       {"--check"},
       1,
       "held",
       {{"202101/02.idx", "different"}, {"202102/05.idx", "missing"}}},
      {"--replace after a change",
       [&] {
         load();
         changeArchive();
       },
       {"--replace"},
       0,
       "skipped",
       {{"202101/02.idx", "replaced"}, {"202102/05.idx", "stored"}}},
      {"--replace of a date another system shares",
       [&] {
         load();
         db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('FIN', '20210102')");
         db().exec("UPDATE kr_mainindex SET lastofst = lastofst + 1 WHERE indexdate = '20210102'");
       },
       {"--bulk", "--replace"},
       3,
       "skipped",
       {{"202101/02.idx", "shared"}}},
      {"--keep-going past a damaged day file",
       [&] {
         clear();
         const std::string cut = tree / "202101/02.idx";
         const std::string whole = fixture::readFile(cut);
         fixture::writeFile(cut, whole.substr(0, whole.size() - 10));
       },
       {"--keep-going"},
       2,
       "stored",
       {{"202101/02.idx", "left out"}}},
      {"--skip-loaded of a date partly loaded",
       [&] {
         clear();
         db().exec("INSERT INTO kr_mainindex_def (systemid, indexdate) VALUES ('MIS', '20210101')");
       },
       {"--skip-loaded"},
       3,
       "stored",
       {{"202101/01.idx", "partly loaded"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, long long> records = writeTree();
    c.before();
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--report", dir / "report.json"});
    const ProcessResult run = catload(options);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const Report report = readReport(dir / "report.json");
    EXPECT_EQ(report.fault, "");
    ASSERT_FALSE(report.summary.is_null()) << fixture::readFile(dir / "report.json");
    EXPECT_EQ(report.summary.at("status"), run.status);
    expectSummaryOfLines(report);

    std::map<std::string, std::string> outcomes, expected;
    for (const auto &[file, count] : records)
      expected[file] = c.others.count(file) ? c.others.at(file) : c.outcome;
    for (const json &day : report.days) {
      const std::string file = day.at("file");
      EXPECT_TRUE(outcomes.emplace(file, day.at("outcome")).second) << "told twice: " << day.dump();
      // The index date: the month and the name's first two bytes.
      const std::string date = file.substr(0, 6) + file.substr(7, 2);
      EXPECT_EQ(day.at("date"), date) << day.dump();
      const long long expectedRecords = day.at("outcome") == "left out" || c.unread.count(file) ? 0
                                        : records.count(file)                                 ? records.at(file)
                                                                                              : -1;
      EXPECT_EQ(day.at("records"), expectedRecords) << day.dump();
      EXPECT_TRUE(day.at("seconds").is_number()) << day.dump();
    }
    EXPECT_EQ(outcomes, expected) << fixture::readFile(dir / "report.json");
  }
}

// A run stopped by SIGTERM: whatever it wrote is whole lines of JSON, the
// days it reports stored are the days the database holds, and the summary
// says 255. One killed has no summary, and every day it reported stored
// before it was killed is held.
TEST_P(CatloadReport, AStoppedRunReportsStoredWhatIsStored)
{
  constexpr int days = 60, perDay = 400;
  std::map<std::string, std::string> dateOf; // file: index date
  std::vector<fixture::IndexRecord> records(perDay);
  for (int i = 0; i < perDay; ++i)
    records[i] = record(i);
  for (int day = 1; day <= days; ++day) {
    const std::string month = "2021" + std::to_string(10 + (day - 1) / 28);
    const std::string name = (day % 28 + 1 < 10 ? "0" : "") + std::to_string(day % 28 + 1);
    fixture::writeDayIndex(tree.path(), month, name + ".idx", header, records);
    dateOf[month + "/" + name + ".idx"] = month + name;
  }
  struct Mode {
    std::vector<std::string> options;
    const char *marker; // seen 3 times, the run is signalled
    std::size_t toldBefore; // days stored, and so reported, by then
  };
  const std::vector<Mode> modes{{{}, "\tidx: ", pg() ? 0u : 2u},
                                {{"--bulk"}, "\t\tstored: ", 3},
                                {{"--bulk", "--jobs", "3"}, "\t\tstored: ", 3}};
  int runs = 0;
  for (const Mode &mode : modes) {
    for (const int number : {SIGTERM, SIGKILL}) {
      SCOPED_TRACE((mode.options.empty() ? "default" : mode.options.back()) +
                   (number == SIGTERM ? " SIGTERM" : " SIGKILL"));
      clear();
      std::vector<std::string> argv{CATLOAD_BIN};
      argv.insert(argv.end(), mode.options.begin(), mode.options.end());
      const std::string reportPath = dir / ("report" + std::to_string(++runs) + ".json");
      argv.insert(argv.end(), {"--report", reportPath, "MIS", tree.path()});
      testkit::ProcessOptions options = testkit::withSecfile(db().secfile());
      options.timeoutSeconds = 60;
      testkit::BackgroundProcess process(argv, options, dir / ("run" + std::to_string(runs) + ".out"));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (testkit::occurrences(process.outputSoFar(), mode.marker) < 3 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      process.signal(number);
      const ProcessResult run = process.wait();
      ASSERT_FALSE(run.timedOut);
      EXPECT_EQ(run.status, number == SIGTERM ? 255 : 128 + SIGKILL) << run.out << run.err;

      const Report report = readReport(reportPath);
      EXPECT_EQ(report.fault, "");
      std::map<std::string, long long> reportedStored;
      std::map<std::string, std::string> notStored; // date: outcome
      for (const json &day : report.days) {
        const std::string file = day.at("file");
        ASSERT_EQ(dateOf.count(file), 1u) << day.dump();
        EXPECT_EQ(day.at("date"), dateOf.at(file)) << day.dump();
        if (day.at("outcome") == "stored")
          reportedStored[dateOf.at(file)] = day.at("records").get<long long>();
        else
          notStored[dateOf.at(file)] = day.at("outcome");
      }
      EXPECT_LT(report.days.size(), static_cast<std::size_t>(days));
      EXPECT_GE(reportedStored.size(), mode.toldBefore);
      std::map<std::string, long long> held, partly;
      for (const auto &[date, rows] : archive::heldByDate(db()))
        (rows.second == perDay ? held : partly)[date] = rows.second;
      if (number == SIGKILL) {
        EXPECT_TRUE(report.summary.is_null()) << report.summary.dump();
        EXPECT_TRUE(notStored.empty()) << fixture::readFile(reportPath);
        for (const auto &[date, stored] : reportedStored)
          EXPECT_EQ(held.count(date), 1u) << date;
        continue;
      }
      ASSERT_FALSE(report.summary.is_null()) << fixture::readFile(reportPath);
      EXPECT_EQ(report.summary.at("status"), 255);
      expectSummaryOfLines(report);
      EXPECT_EQ(reportedStored, held);
      if (mode.options.empty() && pg()) {
        EXPECT_TRUE(held.empty()) << "a default run on PostgreSQL is one transaction";
      }
      for (const auto &[date, outcome] : notStored)
        EXPECT_EQ(outcome, "not stored") << date;
      // A default run on SQLite keeps the statements before the stop: of the
      // day it was in, some rows; that day is not reported stored.
      for (const auto &[date, rows] : partly) {
        EXPECT_TRUE(mode.options.empty() && !pg()) << date << ": " << rows << " records";
        EXPECT_EQ(notStored.count(date), 1u) << date;
      }
    }
  }
}

// A report that cannot be made ends the run before it begins, naming the
// file: nothing read, nothing stored.
TEST_P(CatloadReport, AReportThatCannotBeMadeStopsTheRunAtOnce)
{
  writeTree();
  const std::string path = dir / "absent/report.json";
  for (const std::vector<std::string> &mode :
       {std::vector<std::string>{}, {"--bulk"}, {"--skip-loaded"}, {"--check"}}) {
    SCOPED_TRACE(mode.empty() ? "default" : mode.front());
    std::vector<std::string> options = mode;
    options.insert(options.end(), {"--report", path});
    const ProcessResult run = catload(options);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "catload: The report could not be written: " + path + " (No such file or directory)\n");
    EXPECT_EQ(run.out.find("idx: "), std::string::npos) << run.out;
    EXPECT_EQ(db().count("kr_mainindex_def"), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// A report that cannot be written as the run goes (a full disk) stops the
// run, said once; the trace still tells every day stored.
TEST_P(CatloadReport, AReportThatFailsStopsTheRunAndTheTraceGoesOn)
{
  writeTree();
  for (const std::vector<std::string> &mode : {std::vector<std::string>{}, {"--bulk"}, {"--check"}}) {
    SCOPED_TRACE(mode.empty() ? "default" : mode.front());
    clear();
    std::vector<std::string> options = mode;
    options.insert(options.end(), {"--report", "/dev/full"});
    const ProcessResult run = catload(options);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(testkit::occurrences(run.err, "catload: The report could not be written: /dev/full (No space left on "
                                            "device)\n"),
              1u)
        << run.err;
    if (mode == std::vector<std::string>{"--bulk"}) {
      EXPECT_EQ(testkit::occurrences(run.out, "\t\tstored: "), static_cast<std::size_t>(db().count("kr_mainindex_def")))
          << run.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatloadReport, ::testing::Values("sqlite", "pgsql"));

} // namespace
