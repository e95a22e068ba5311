// Real databases for the tests: a scratch PostgreSQL database copied from the
// template that scripts/with-test-postgres.sh prepares, and SQLite files made
// from sql/sqlite.sql. Each writes a connection parameter file for itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

class PgScratchDb {
public:
  static bool serverAvailable();

  PgScratchDb();
  ~PgScratchDb();
  PgScratchDb(const PgScratchDb &) = delete;
  PgScratchDb &operator=(const PgScratchDb &) = delete;

  // host dbname user password <dbType>, one line.
  std::string secfileText(const std::string &dbType = "pgsql") const;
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

} // namespace testkit
