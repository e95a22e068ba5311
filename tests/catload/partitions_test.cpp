// catload into kr_mainindex and kr_mainindex_def partitioned by indexdate,
// with all partitions on the test PostgreSQL, and with one month's partitions
// foreign tables (postgres_fdw) on the second test server: a default run,
// --bulk and --bulk --skip-loaded store the rows of a plain table, each in
// its month's partition, and a failed run leaves on either server what it
// leaves on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <pqxx/pqxx>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

using fixture::IndexHeader;
using fixture::IndexRecord;
using testkit::Rows;

namespace {

using testkit::occurrences;

std::string env(const char *name)
{
  const char *value = std::getenv(name);
  return value ? value : "";
}

testkit::ProcessResult catload(const std::string &secfile, const std::vector<std::string> &args)
{
  return testkit::runTool(CATLOAD_BIN, args, testkit::withSecfile(secfile));
}

// Two months of three days: references with quotes, braces and backslashes,
// records with and without page files. 202101 has 3 + 4 + 5 records, 202102
// 6 + 7 + 8.
void writeTree(const std::string &root)
{
  const IndexHeader header{'M', 1.0f, 2, 12};
  for (const std::string month : {"202101", "202102"}) {
    for (int d = 1; d <= 3; ++d) {
      const std::string day = "0" + std::to_string(d);
      std::vector<IndexRecord> records;
      const int count = (month == "202101" ? 2 : 5) + d;
      for (int r = 0; r < count; ++r) {
        IndexRecord record;
        record.pages = static_cast<std::uint16_t>(1 + r);
        record.volume = static_cast<std::int16_t>(d);
        record.fileNo = static_cast<std::int16_t>(r);
        record.ofst = 0xFFFFFF00u + static_cast<std::uint32_t>(r);
        record.lastOfst = static_cast<std::uint32_t>(r) * 512u;
        record.recLen = 136;
        record.refs = {"O'Neil " + std::to_string(r), "{a,\"b\"}\\" + day};
        if (r % 2 == 0) {
          record.pageFileName = "P" + std::to_string(r);
          fixture::writePageFile(root, month, day, record.pageFileName, {0, 4096 * r, -1});
        }
        records.push_back(record);
      }
      fixture::writeDayIndex(root, month, day + ".idx", header, records);
    }
  }
}

// Every column of both tables, in an order that does not depend on the order
// of writing.
Rows allRows(const testkit::PgScratchDb &db)
{
  Rows rows = db.query("SELECT 'def', systemid, indexdate FROM kr_mainindex_def ORDER BY 2, 3");
  const Rows records = db.query("SELECT indexdate, pages, volume, fileno, ofst, lastofst, reclen, refs::text, "
                                "fastpages::text, coalesce(fastpagesofst::text, '<null>') "
                                "FROM kr_mainindex ORDER BY 1, 5, 8, 10");
  rows.insert(rows.end(), records.begin(), records.end());
  return rows;
}

// The archive's database on the second server: the tables of sql/postgres.sql,
// which the first server's foreign partitions name.
class SecondServerDb {
public:
  explicit SecondServerDb(const std::string &name) : name_(name)
  {
    {
      pqxx::connection admin(connection("postgres"));
      pqxx::nontransaction work(admin);
      work.exec("CREATE DATABASE " + name_);
    }
    pqxx::connection own(connection(name_));
    pqxx::work work(own);
    work.exec(fixture::readFile(SQL_DIR "/postgres.sql"));
    work.commit();
  }
  ~SecondServerDb()
  {
    try {
      pqxx::connection admin(connection("postgres"));
      pqxx::nontransaction work(admin);
      work.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception &) {
      // The cluster goes away with the test run anyway.
    }
  }
  SecondServerDb(const SecondServerDb &) = delete;
  SecondServerDb &operator=(const SecondServerDb &) = delete;

  const std::string &name() const { return name_; }
  long count(const std::string &table) const
  {
    pqxx::connection own(connection(name_));
    pqxx::work work(own);
    return work.exec("SELECT count(*) FROM " + table)[0][0].as<long>();
  }

private:
  static std::string connection(const std::string &dbname)
  {
    return "host=" + env("QELDB_TEST_PG2HOST") + " dbname=" + dbname + " user=" + env("QELDB_TEST_PGUSER") +
           " password=" + env("QELDB_TEST_PGPASSWORD");
  }
  std::string name_;
};

// How the two tables are laid out: partitions by month on this server, or
// 202102's on the second server.
enum class Layout { local, foreign };

// A scratch database whose two tables are partitioned by indexdate: one
// partition per month of the tree and a default partition for any other
// date. The columns, defaults and index are those of sql/postgres.sql.
class PartitionedDb {
public:
  explicit PartitionedDb(Layout layout)
  {
    db_.exec("ALTER TABLE kr_mainindex RENAME TO plain_mainindex;"
             "ALTER TABLE kr_mainindex_def RENAME TO plain_mainindex_def;"
             "CREATE TABLE kr_mainindex (LIKE plain_mainindex INCLUDING ALL) PARTITION BY RANGE (indexdate);"
             "CREATE TABLE kr_mainindex_def (LIKE plain_mainindex_def INCLUDING ALL) PARTITION BY RANGE (indexdate);"
             "DROP TABLE plain_mainindex, plain_mainindex_def;");
    for (const char *table : {"kr_mainindex", "kr_mainindex_def"}) {
      const std::string t = table;
      db_.exec("CREATE TABLE " + t + "_202101 PARTITION OF " + t + " FOR VALUES FROM ('202101') TO ('202102');"
               "CREATE TABLE " + t + "_rest PARTITION OF " + t + " DEFAULT;");
    }
    if (layout == Layout::local) {
      for (const char *table : {"kr_mainindex", "kr_mainindex_def"})
        db_.exec(std::string("CREATE TABLE ") + table + "_202102 PARTITION OF " + table +
                 " FOR VALUES FROM ('202102') TO ('202103')");
      return;
    }
    second_ = std::make_unique<SecondServerDb>(db_.name());
    const testkit::PgScratchDb::Login login = db_.login();
    pqxx::connection connection(db_.connectionString());
    pqxx::work work(connection);
    work.exec("CREATE SERVER second FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host " +
              work.quote(env("QELDB_TEST_PG2HOST")) + ", dbname " + work.quote(second_->name()) + ")");
    work.exec("CREATE USER MAPPING FOR CURRENT_USER SERVER second OPTIONS (user " + work.quote(login.user) +
              ", password " + work.quote(login.password) + ")");
    for (const char *table : {"kr_mainindex", "kr_mainindex_def"})
      work.exec(std::string("CREATE FOREIGN TABLE ") + table + "_202102 PARTITION OF " + table +
                " FOR VALUES FROM ('202102') TO ('202103') SERVER second OPTIONS (table_name " +
                work.quote(table) + ")");
    work.commit();
  }

  const testkit::PgScratchDb &db() const { return db_; }
  const SecondServerDb *second() const { return second_.get(); }

  // Rows of each partition of a table, by partition name.
  std::map<std::string, long> byPartition(const std::string &table) const
  {
    std::map<std::string, long> counts;
    for (const auto &row : db_.query("SELECT tableoid::regclass::text, count(*) FROM " + table + " GROUP BY 1"))
      counts[row[0]] = std::stol(row[1]);
    return counts;
  }

private:
  testkit::PgScratchDb db_;
  std::unique_ptr<SecondServerDb> second_;
};

class CatloadPartitions : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override
  {
    QEL_REQUIRE_POSTGRES();
    if (GetParam() == Layout::foreign && env("QELDB_TEST_PG2HOST").empty()) {
      if (testkit::runningInCi())
        GTEST_FAIL() << "CI=true but no second test PostgreSQL: run under scripts/with-test-postgres.sh";
      GTEST_SKIP() << "no second test PostgreSQL (run under scripts/with-test-postgres.sh)";
    }
  }
};

TEST_P(CatloadPartitions, EveryRunStoresTheRowsOfAPlainTableEachInItsMonth)
{
  testkit::TempDir tree;
  writeTree(tree.path());
  testkit::PgScratchDb plain;
  ASSERT_EQ(catload(plain.secfile(), {"MIS", tree.path()}).status, 0);
  const Rows expected = allRows(plain);
  ASSERT_EQ(expected.size(), 6u + 33u);

  const std::vector<std::vector<std::string>> runs{{}, {"--bulk"}, {"--bulk", "--skip-loaded"}};
  for (const std::vector<std::string> &options : runs) {
    std::string name = "default";
    for (const std::string &option : options)
      name = (name == "default" ? "" : name + " ") + option;
    SCOPED_TRACE(name);
    PartitionedDb partitioned(GetParam());
    std::vector<std::string> args = options;
    args.insert(args.end(), {"MIS", tree.path()});
    testkit::ProcessResult run = catload(partitioned.db().secfile(), args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(testkit::withoutRunSummary(run.err), "");
    EXPECT_EQ(allRows(partitioned.db()), expected);

    const std::map<std::string, long> records = partitioned.byPartition("kr_mainindex");
    const std::map<std::string, long> days = partitioned.byPartition("kr_mainindex_def");
    EXPECT_EQ(records, (std::map<std::string, long>{{"kr_mainindex_202101", 12}, {"kr_mainindex_202102", 21}}));
    EXPECT_EQ(days, (std::map<std::string, long>{{"kr_mainindex_def_202101", 3}, {"kr_mainindex_def_202102", 3}}));
    if (const SecondServerDb *second = partitioned.second()) {
      EXPECT_EQ(second->count("kr_mainindex"), 21);
      EXPECT_EQ(second->count("kr_mainindex_def"), 3);
    }

    // Run again, each day is found stored, on whichever server it is.
    if (std::find(options.begin(), options.end(), "--skip-loaded") != options.end()) {
      testkit::ProcessResult again = catload(partitioned.db().secfile(), args);
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_EQ(occurrences(again.out, "\t\talready loaded, skipped\n"), 6u) << again.out;
      EXPECT_EQ(allRows(partitioned.db()), expected);
    }
  }
}

// A day after both months is cut inside a record: a default run stores
// nothing on either server, --bulk the days before it on both.
TEST_P(CatloadPartitions, AFailedRunLeavesOnBothServersWhatItLeavesOnOne)
{
  testkit::TempDir tree;
  writeTree(tree.path());
  const IndexHeader header{'M', 1.0f, 1, 8};
  const IndexRecord record{1, 1, 1, 1, 1, 1, {"CUT"}, "", 0, ""};
  const std::string cut = fixture::writeDayIndex(tree.path(), "202103", "01.idx", header, {record, record});
  fixture::writeFile(cut, fixture::readFile(cut).substr(0, 9 + 62 + 20));

  const struct {
    std::vector<std::string> options;
    long records, days, secondRecords, secondDays;
    std::string stored;
  } cases[] = {
      {{}, 0, 0, 0, 0, "Nothing of this run was stored."},
      {{"--bulk"}, 33, 6, 21, 3, "The days before the failure are stored: 6 ("},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    PartitionedDb partitioned(GetParam());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"MIS", tree.path()});
    testkit::ProcessResult run = catload(partitioned.db().secfile(), args);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(testkit::lines(run.out).back().rfind(c.stored, 0), 0u) << run.out; // and the first and last day
    EXPECT_EQ(partitioned.db().count("kr_mainindex"), c.records);
    EXPECT_EQ(partitioned.db().count("kr_mainindex_def"), c.days);
    EXPECT_EQ(partitioned.byPartition("kr_mainindex").count("kr_mainindex_rest"), 0u);
    if (const SecondServerDb *second = partitioned.second()) {
      EXPECT_EQ(second->count("kr_mainindex"), c.secondRecords);
      EXPECT_EQ(second->count("kr_mainindex_def"), c.secondDays);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, CatloadPartitions, ::testing::Values(Layout::local, Layout::foreign),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                           return info.param == Layout::local ? std::string("OneServer")
                                                              : std::string("ForeignPartitions");
                         });

} // namespace
