// The libpq environment of catload and usermint on PostgreSQL: the parameter
// file names host, database, user and password, so the variables for those
// change nothing; the variables for what the file leaves open apply.
#include <gtest/gtest.h>

#include <cstdlib>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Env = std::map<std::string, std::string>;

class PgEnvironment : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override
  {
    QEL_REQUIRE_POSTGRES();
    pg = std::make_unique<testkit::PgScratchDb>();
    fixture::writeDayIndex(tree.path(), "202101", "05.idx", {}, {{}});
  }

  bool catload() const { return GetParam() == "catload"; }
  // The table each successful run adds one row to.
  long rows() const { return pg->count(catload() ? "kr_mainindex_def" : "qel_user"); }

  testkit::ProcessResult run(const Env &env, const std::string &secfile = "")
  {
    testkit::ProcessOptions options;
    options.env = env;
    options.secfile = secfile.empty() ? pg->secfile() : secfile;
    options.input = "pw pw Ann\n";
    const std::vector<std::string> argv =
        catload() ? std::vector<std::string>{CATLOAD_BIN, "MIS", tree.path()}
                  : std::vector<std::string>{USERMINT_BIN, "user" + std::to_string(++runs)};
    return testkit::runProcess(argv, options);
  }

  std::unique_ptr<testkit::PgScratchDb> pg;
  testkit::TempDir tree;
  int runs = 0;
};

TEST_P(PgEnvironment, TheFileOverridesHostDatabaseUserAndPassword)
{
  const std::pair<const char *, const char *> cases[] = {
      {"PGHOST", "/nonexistent"},
      {"PGDATABASE", "no_such_db"},
      {"PGUSER", "no_such_role"},
      {"PGPASSWORD", "wrong"},
  };
  long stored = 0;
  for (const auto &[name, value] : cases) {
    SCOPED_TRACE(name);
    testkit::ProcessResult result = run({{name, value}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(rows(), ++stored);
  }
}

TEST_P(PgEnvironment, VariablesTheFileLeavesOpenApply)
{
  // Each value makes libpq fail, which shows that it was read.
  const std::pair<const char *, const char *> cases[] = {
      {"PGPORT", "1"},
      {"PGSSLMODE", "bogus"},
      {"PGCONNECT_TIMEOUT", "soon"},
  };
  for (const auto &[name, value] : cases) {
    SCOPED_TRACE(name);
    testkit::ProcessResult result = run({{name, value}});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(rows(), 0);
  }
}

// High availability through libpq: a host list in the file, a port for each
// host in PGPORT, and PGTARGETSESSIONATTRS=read-write to take the server that
// accepts writes. Hosts are tried in order; a socket folder where no server
// listens is passed by.
TEST_P(PgEnvironment, AHostListTakesTheFirstServerThatAnswers)
{
  testkit::TempDir noServer;
  const std::string server = std::getenv("QELDB_TEST_PGHOST"); // set, or SetUp would not have gone on
  const Env highAvailability{{"PGPORT", "5432,5432"}, {"PGTARGETSESSIONATTRS", "read-write"}};
  const struct {
    std::string hosts;
    int status;
  } cases[] = {
      {noServer.path() + "," + server, 0},
      {server + "," + noServer.path(), 0},
      {noServer.path() + "," + noServer.path(), 255},
  };
  long stored = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hosts);
    testkit::PgScratchDb::Login login = pg->login();
    login.host = c.hosts;
    const std::string secfile = noServer / "secfile";
    testkit::writeSecretFile(secfile, pg->secfileText(login));
    testkit::ProcessResult result = run(highAvailability, secfile);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    stored += c.status == 0;
    EXPECT_EQ(rows(), stored);
  }
}

TEST_P(PgEnvironment, ApplicationNameReachesTheServer)
{
  const std::string table = catload() ? "kr_mainindex_def" : "qel_user";
  pg->exec("ALTER TABLE " + table + " ADD COLUMN app text DEFAULT current_setting('application_name')");
  testkit::ProcessResult result = run({{"PGAPPNAME", "qel-nightly"}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(pg->query("SELECT app FROM " + table), (testkit::Rows{{"qel-nightly"}}));
}

// The settings the session ran with, as the row it stored records them.
class SessionSettings {
public:
  explicit SessionSettings(const testkit::PgScratchDb &pg, const std::string &table) : pg_(pg), table_(table)
  {
    pg_.exec("ALTER TABLE " + table_ + " ADD COLUMN settings text DEFAULT current_setting('work_mem') || ' ' || "
             "current_setting('client_encoding') || ' ' || current_setting('standard_conforming_strings')");
  }
  std::string last() const
  {
    const testkit::Rows rows = pg_.query("SELECT settings FROM " + table_);
    return rows.empty() ? "(no row)" : rows.back().at(0);
  }
  void clear() const { pg_.exec("DELETE FROM " + table_); }

private:
  const testkit::PgScratchDb &pg_;
  std::string table_;
};

// PGCLIENTENCODING names the encoding the tools' texts are in; nothing
// else (not a client_encoding in PGOPTIONS) moves the session off the
// database's own.
TEST_P(PgEnvironment, OptionsApplyAndOnlyPgClientEncodingSetsTheSessionEncoding)
{
  const SessionSettings settings(*pg, catload() ? "kr_mainindex_def" : "qel_user");
  const std::pair<Env, std::string> cases[] = {
      {{}, "4MB UTF8 on"},
      {{{"PGOPTIONS", "-c work_mem=7777kB"}}, "7777kB UTF8 on"},
      {{{"PGCLIENTENCODING", "LATIN1"}}, "4MB LATIN1 on"},
      {{{"PGCLIENTENCODING", ""}}, "4MB UTF8 on"},
      {{{"PGOPTIONS", "-c client_encoding=LATIN1 -c standard_conforming_strings=off"}}, "4MB UTF8 on"},
  };
  for (const auto &[env, expected] : cases) {
    SCOPED_TRACE(env.empty() ? "none" : env.begin()->first + "=" + env.begin()->second);
    settings.clear();
    testkit::ProcessResult result = run(env);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(settings.last(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, PgEnvironment, ::testing::Values("catload", "usermint"));

} // namespace
