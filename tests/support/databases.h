// Real databases for the tests: a scratch PostgreSQL database copied from the
// template that scripts/with-test-postgres.sh prepares, and SQLite files made
// from sql/sqlite.sql. Each writes a connection parameter file for itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace testkit {

using Rows = std::vector<std::vector<std::string>>;

// Skips the test, or fails it under CI=true, when no test server was started.
#define QEL_REQUIRE_POSTGRES()                                                                     \
  do {                                                                                             \
    if (!::testkit::PgScratchDb::serverAvailable()) {                                              \
      if (::testkit::runningInCi())                                                                \
        GTEST_FAIL() << "CI=true but no test PostgreSQL: run under scripts/with-test-postgres.sh"; \
      GTEST_SKIP() << "no test PostgreSQL (run under scripts/with-test-postgres.sh)";              \
    }                                                                                              \
  } while (0)

bool runningInCi();

// Skips the test, or fails it under CI=true, when no connection pooler was
// started beside the test server.
#define QEL_REQUIRE_POOLER()                                                                    \
  do {                                                                                          \
    QEL_REQUIRE_POSTGRES();                                                                     \
    if (::testkit::poolerHost().empty()) {                                                      \
      if (::testkit::runningInCi())                                                             \
        GTEST_FAIL() << "CI=true but no test pooler: install pgbouncer (scripts/install-deps.sh)"; \
      GTEST_SKIP() << "no test pooler (pgbouncer not installed)";                               \
    }                                                                                           \
  } while (0)

// The socket folder of the pooler in front of the test server, or "".
std::string poolerHost();

// The parameter file line of a SQLite database file: "PATH x x x sqlite".
std::string liteSecfileText(const std::string &databasePath);

// A parameter file holds a password: written readable by its owner only.
void writeSecretFile(const std::string &path, const std::string &text);

class PgScratchDb {
public:
  static bool serverAvailable();

  // A copy of the template; or, given an encoding, a new database in that
  // encoding (C locale) with the archive's tables.
  explicit PgScratchDb(const std::string &encoding = "");
  ~PgScratchDb();
  PgScratchDb(const PgScratchDb &) = delete;
  PgScratchDb &operator=(const PgScratchDb &) = delete;

  // host dbname user password <dbType>, one line.
  std::string secfileText(const std::string &dbType = "pgsql") const;
  // The same line with one value changed: a database, user or password that
  // does not fit, or another login.
  struct Login {
    std::string dbName, user, password;
    std::string host = ""; // the test server's unless set
  };
  Login login() const;
  std::string secfileText(const Login &login) const;
  std::string writeSecfile(const std::string &dbType = "pgsql");
  const std::string &secfile() const { return secfile_; }
  std::string connectionString() const;
  const std::string &name() const { return name_; }

  // Each call runs in a transaction of its own on a connection of its own.
  Rows query(const std::string &sql) const;
  void exec(const std::string &sql) const;
  long count(const std::string &table) const;

private:
  TempDir dir_;
  std::string name_;
  std::string secfile_;
};

class SqliteFile {
public:
  // Creates the database file with the tables of sql/sqlite.sql.
  explicit SqliteFile(bool withTables = true);
  const std::string &path() const { return path_; }
  std::string secfileText() const;   // path x x x sqlite
  std::string writeSecfile();
  const std::string &secfile() const { return secfile_; }

  Rows query(const std::string &sql) const;
  void exec(const std::string &sql) const;
  long count(const std::string &table) const;

private:
  TempDir dir_;
  std::string path_;
  std::string secfile_;
};

// One scratch database of either kind, named as the tests name them:
// "pgsql" or "sqlite".
class ScratchDatabase {
public:
  explicit ScratchDatabase(const std::string &backend);
  bool postgres() const { return pg_ != nullptr; }
  std::string secfile() const { return pg_ ? pg_->secfile() : lite_->secfile(); }
  Rows query(const std::string &sql) const { return pg_ ? pg_->query(sql) : lite_->query(sql); }
  void exec(const std::string &sql) const { pg_ ? pg_->exec(sql) : lite_->exec(sql); }
  long count(const std::string &table) const { return pg_ ? pg_->count(table) : lite_->count(table); }
  // The database itself, for a test that needs its own connection to it.
  const PgScratchDb &pgsql() const { return *pg_; }
  const SqliteFile &sqlite() const { return *lite_; }

private:
  std::unique_ptr<PgScratchDb> pg_;
  std::unique_ptr<SqliteFile> lite_;
};

// A test run once per backend: INSTANTIATE_TEST_SUITE_P(Backends, X, ::testing::Values("sqlite", "pgsql")).
class BackendTest : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override
  {
    if (GetParam() == "pgsql")
      QEL_REQUIRE_POSTGRES();
    db_ = std::make_unique<ScratchDatabase>(GetParam());
  }
  ScratchDatabase &db() const { return *db_; }
  bool pg() const { return db_->postgres(); }

private:
  std::unique_ptr<ScratchDatabase> db_;
};

} // namespace testkit
