/*
 * Creates throwaway PostgreSQL and SQLite databases for tests, each with a parameter file through
 * which a tool can reach it. The PostgreSQL server and its login come from environment variables,
 * read anew at each use. Each query opens its own connection and closes it again, so a test sees
 * what is committed at that moment and holds no locks between calls. exec and count are built on
 * query, which returns rows as plain text for both kinds of database.
 */
#include "databases.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <pqxx/pqxx>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

#include "index_fixture.h"
#include "qeldb"

namespace testkit {
namespace {

// An unset variable reads as empty, as a std::string must not be built from a null pointer.
std::string env(const char *name)
{
  const char *value = std::getenv(name);
  return value ? value : "";
}

std::string adminConnection(const std::string &dbname)
{
  return "host=" + env("QELDB_TEST_PGHOST") + " dbname=" + dbname + " user=" + env("QELDB_TEST_PGUSER") +
         " password=" + env("QELDB_TEST_PGPASSWORD");
}

// The process id keeps parallel test processes apart and the counter the databases within one:
// process 4711 gets qt_4711_0, then qt_4711_1.
std::string uniqueName()
{
  static std::atomic<int> counter{0};
  return "qt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

Rows toRows(const pqxx::result &result)
{
  Rows rows;
  for (const auto &row : result) {
    std::vector<std::string> values;
    for (const auto &field : row)
      values.push_back(field.is_null() ? "<null>" : field.c_str());
    rows.push_back(values);
  }
  return rows;
}

} // namespace

bool runningInCi() { return env("CI") == "true"; }

std::string poolerHost() { return env("QELDB_TEST_POOLERHOST"); }

bool PgScratchDb::serverAvailable() { return !env("QELDB_TEST_PGHOST").empty(); }

PgScratchDb::PgScratchDb(const std::string &encoding) : name_(uniqueName())
{
  {
    pqxx::connection admin(adminConnection("postgres"));
    // CREATE DATABASE cannot run inside a transaction block, hence nontransaction.
    pqxx::nontransaction work(admin);
    // The configured template brings its tables along; template0, which permits another encoding,
    // has none, so the SQL script is run below.
    if (encoding.empty())
      work.exec("CREATE DATABASE " + name_ + " TEMPLATE " + env("QELDB_TEST_PGTEMPLATE"));
    else
      work.exec("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING " + work.quote(encoding) +
                " LC_COLLATE 'C' LC_CTYPE 'C'");
  }
  if (!encoding.empty())
    exec(fixture::readFile(SQL_DIR "/postgres.sql"));
  writeSecfile();
}

// FORCE ends sessions still connected, which would otherwise block the drop. Exceptions stop here,
// as one leaving a destructor ends the program.
PgScratchDb::~PgScratchDb()
{
  try {
    pqxx::connection admin(adminConnection("postgres"));
    pqxx::nontransaction work(admin);
    work.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception &) {
    // The cluster goes away with the test run anyway.
  }
}

void writeSecretFile(const std::string &path, const std::string &text)
{
  fixture::writeFile(path, text);
  chmod(path.c_str(), 0600);
}

std::string liteSecfileText(const std::string &databasePath) { return databasePath + " x x x sqlite\n"; }

PgScratchDb::Login PgScratchDb::login() const
{
  return {name_, env("QELDB_TEST_PGUSER"), env("QELDB_TEST_PGPASSWORD")};
}

std::string PgScratchDb::secfileText(const Login &login) const
{
  return (login.host.empty() ? env("QELDB_TEST_PGHOST") : login.host) + " " + login.dbName + " " + login.user + " " +
         login.password + " pgsql\n";
}

std::string PgScratchDb::secfileText(const std::string &dbType) const
{
  const Login own = login();
  return env("QELDB_TEST_PGHOST") + " " + own.dbName + " " + own.user + " " + own.password + " " + dbType + "\n";
}

std::string PgScratchDb::writeSecfile(const std::string &dbType)
{
  secfile_ = dir_ / "secfile";
  writeSecretFile(secfile_, secfileText(dbType));
  return secfile_;
}

std::string PgScratchDb::connectionString() const { return adminConnection(name_); }

Rows PgScratchDb::query(const std::string &sql) const
{
  pqxx::connection connection(connectionString());
  pqxx::work work(connection);
  Rows rows = toRows(work.exec(sql));
  work.commit();
  return rows;
}

void PgScratchDb::exec(const std::string &sql) const { query(sql); }

long PgScratchDb::count(const std::string &table) const
{
  return std::stol(query("SELECT count(*) FROM " + table).at(0).at(0));
}

SqliteFile::SqliteFile(bool withTables) : path_(dir_ / "archive.db")
{
  // The file must exist first, because query opens it without SQLITE_OPEN_CREATE.
  fixture::writeFile(path_, "");
  if (withTables)
    exec(fixture::readFile(SQL_DIR "/sqlite.sql"));
  writeSecfile();
}

std::string SqliteFile::secfileText() const { return liteSecfileText(path_); }

std::string SqliteFile::writeSecfile()
{
  secfile_ = dir_ / "secfile";
  writeSecretFile(secfile_, secfileText());
  return secfile_;
}

Rows SqliteFile::query(const std::string &sql) const
{
  sqlite3 *db = nullptr;
  // SQLite can hand back a handle even when opening fails, so it is closed before the throw.
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path_);
  }
  sqlite3_busy_timeout(db, LiteBusyTimeoutMs);
  Rows rows;
  char *error = nullptr;
  // Captures nothing so that it converts to the C callback type; the rows are reached through
  // sink, and returning 0 lets sqlite3_exec go on.
  auto collect = [](void *sink, int columns, char **values, char **) {
    std::vector<std::string> row;
    for (int i = 0; i < columns; ++i)
      row.push_back(values[i] ? values[i] : "<null>");
    static_cast<Rows *>(sink)->push_back(row);
    return 0;
  };
  int rc = sqlite3_exec(db, sql.c_str(), collect, &rows, &error);
  // The text is copied before it is freed, and the handle closed before the throw, so that a
  // failed statement leaks neither.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK)
    throw std::runtime_error("sqlite: " + message + " in " + sql);
  return rows;
}

void SqliteFile::exec(const std::string &sql) const { query(sql); }

long SqliteFile::count(const std::string &table) const
{
  return std::stol(query("SELECT count(*) FROM " + table).at(0).at(0));
}

// A name other than pgsql, a misspelt one included, gives SQLite.
ScratchDatabase::ScratchDatabase(const std::string &backend)
{
  if (backend == "pgsql")
    pg_ = std::make_unique<PgScratchDb>();
  else
    lite_ = std::make_unique<SqliteFile>();
}

} // namespace testkit
