// The conditions a run meets besides its input: standard output closed, a day
// index file that changes while it is imported, a server that never answers,
// and a client encoding taken from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <pqxx/pqxx>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using fixture::IndexHeader;
using fixture::IndexRecord;
using testkit::Rows;

const IndexHeader oneRefHeader{'M', 1.0f, 1, 12};
const long recordSize = static_cast<long>(fixture::recordBytes(oneRefHeader, {}).size());

// Record i has offset i and the reference R<i>, so every stored row names the record it came from.
std::vector<IndexRecord> numberedRecords(int count)
{
  std::vector<IndexRecord> records(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    records[i].pages = 1;
    records[i].ofst = static_cast<std::uint32_t>(i);
    records[i].refs = {"R" + std::to_string(i)};
  }
  return records;
}

Rows numberedRows(long count)
{
  Rows rows;
  for (long i = 0; i < count; ++i)
    rows.push_back({std::to_string(i), "R" + std::to_string(i)});
  return rows;
}

// The end of `text`, as long as `expected`: compared with it, a failure shows both.
std::string tail(const std::string &text, const std::string &expected)
{
  return text.substr(text.size() - std::min(text.size(), expected.size()));
}

std::string whatIsStored(bool pg)
{
  return pg ? "Nothing of this run was stored." : "The statements before the failure are stored.";
}

// ---- Standard output closed ("tool >&-") ----

// A reader's file would take descriptor 1 and receive the output.
TEST(ClosedStdout, ReadersFailAndLeaveTheirFileAlone)
{
  testkit::TempDir dir;
  const std::string index =
      fixture::writeDayIndex(dir.path(), "202101", "05.idx", oneRefHeader, numberedRecords(3));
  const std::string records = dir / "records";
  fixture::writeFile(records, std::string(2 * 136, '\xC1'));
  const struct {
    std::vector<std::string> argv;
    std::string file, err;
  } cases[] = {
      {{CATLIST_BIN, index}, index, "catlist: the listing could not be written\n"},
      {{RECPEEK_BIN, records, "0"}, records, "recpeek: the records could not be written\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.argv[0]);
    const std::string before = fixture::readFile(c.file);
    testkit::ProcessOptions options;
    options.closeStdout = true;
    const testkit::ProcessResult result = testkit::runProcess(c.argv, options);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(fixture::readFile(c.file), before);
  }
}

class ClosedStdoutImport : public testkit::BackendTest {};

// The trace would go into the index file or, on PostgreSQL, into the server
// connection; instead the run stops before its first statement.
TEST_P(ClosedStdoutImport, CatloadStopsBeforeItsFirstStatement)
{
  testkit::TempDir tree;
  const std::string index =
      fixture::writeDayIndex(tree.path(), "202101", "05.idx", oneRefHeader, numberedRecords(3));
  const std::string before = fixture::readFile(index);
  testkit::ProcessOptions options;
  options.secfile = db().secfile();
  options.closeStdout = true;
  const testkit::ProcessResult result = testkit::runProcess({CATLOAD_BIN, "MIS", tree.path()}, options);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "catload: The trace could not be written; the run stops.\ncatload: " + whatIsStored(pg()) +
                            "\n");
  EXPECT_EQ(db().count("kr_mainindex_def"), 0);
  EXPECT_EQ(db().count("kr_mainindex"), 0);
  EXPECT_EQ(fixture::readFile(index), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, ClosedStdoutImport, ::testing::Values("sqlite", "pgsql"));

// ---- A day index file that changes during the import ----

// Holds the day table's write lock from another connection, so that catload
// waits at its first statement until release().
class DayTableLock {
public:
  explicit DayTableLock(const testkit::ScratchDatabase &db)
  {
    if (db.postgres()) {
      pgConnection_ = std::make_unique<pqxx::connection>(db.pgsql().connectionString());
      pgWork_ = std::make_unique<pqxx::work>(*pgConnection_);
      pgWork_->exec("LOCK TABLE kr_mainindex_def IN ACCESS EXCLUSIVE MODE");
    } else {
      if (sqlite3_open_v2(db.sqlite().path().c_str(), &lite_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
          sqlite3_exec(lite_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot lock " + db.sqlite().path());
    }
  }
  // Unreleased, the lock goes with the connection.
  ~DayTableLock() { sqlite3_close(lite_); }
  DayTableLock(const DayTableLock &) = delete;
  DayTableLock &operator=(const DayTableLock &) = delete;

  void release()
  {
    if (pgWork_) {
      pgWork_->commit();
      pgWork_.reset();
      pgConnection_.reset();
    }
    if (lite_) {
      sqlite3_exec(lite_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(lite_);
      lite_ = nullptr;
    }
  }

private:
  std::unique_ptr<pqxx::connection> pgConnection_;
  std::unique_ptr<pqxx::work> pgWork_;
  sqlite3 *lite_ = nullptr;
};

// Waits, for at most twenty seconds, until the trace shows the day statement.
bool waitForDayStatement(const testkit::BackgroundProcess &process)
{
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (process.outputSoFar().find("\nINSERT INTO kr_mainindex_def ") != std::string::npos)
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class ChangingDayFile : public testkit::BackendTest {
protected:
  Rows recordRows() const
  {
    return db().query(pg() ? "SELECT ofst, refs[1] FROM kr_mainindex ORDER BY ofst"
                           : "SELECT ofst, json_extract(refs, '$[0]') FROM kr_mainindex ORDER BY ofst");
  }
};

TEST_P(ChangingDayFile, IsDamageAndStoresNoMadeUpRow)
{
  IndexRecord newcomer;
  newcomer.pages = 7;
  newcomer.ofst = 900000;
  newcomer.refs = {"NEW"};
  const std::string newBytes = fixture::recordBytes(oneRefHeader, newcomer);
  const std::string appended = newBytes + newBytes.substr(0, 20);
  const long headerSize = static_cast<long>(fixture::headerBytes(oneRefHeader).size());
  const struct Case {
    const char *name;
    int records;
    std::function<void(const std::string &path)> change;
    // On SQLite the rows stored are the first of the file's own records;
    // how many depends on where the change cuts in.
    long fewestOnSqlite, mostOnSqlite;
  } cases[] = {
      {"one record and 20 bytes appended", 10,
       [&](const std::string &path) { fixture::writeFile(path, fixture::readFile(path) + appended); }, 10, 10},
      // The cut lies well beyond what the reader's stream buffer (8 KiB, 124 records) can hold.
      {"cut to 300 records and 20 bytes", 600,
       [&](const std::string &path) { ASSERT_EQ(truncate(path.c_str(), headerSize + 300 * recordSize + 20), 0); },
       300,
       599},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    testkit::TempDir dir;
    const std::string path =
        fixture::writeDayIndex(dir / "tree", "202101", "05.idx", oneRefHeader, numberedRecords(c.records));

    DayTableLock lock(db());
    testkit::ProcessOptions options;
    options.secfile = db().secfile();
    testkit::BackgroundProcess catload({CATLOAD_BIN, "MIS", dir / "tree"}, options, dir / "trace");
    ASSERT_TRUE(waitForDayStatement(catload)) << catload.outputSoFar();
    c.change(path);
    lock.release();
    const testkit::ProcessResult result = catload.wait();

    EXPECT_EQ(result.status, 255);
    const std::string ending =
        "\nDamaged index file (it changed during the import): " + path + "\n" + whatIsStored(pg()) + "\n";
    EXPECT_EQ(tail(result.out, ending), ending);
    EXPECT_EQ(db().count("kr_mainindex_def"), pg() ? 0 : 1);
    const Rows stored = recordRows();
    if (pg()) {
      EXPECT_EQ(stored.size(), 0u);
    } else {
      EXPECT_GE(static_cast<long>(stored.size()), c.fewestOnSqlite);
      EXPECT_LE(static_cast<long>(stored.size()), c.mostOnSqlite);
      EXPECT_EQ(stored, numberedRows(static_cast<long>(stored.size())));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ChangingDayFile, ::testing::Values("sqlite", "pgsql"));

// ---- A server that accepts the connection and never answers ----

// A unix socket where libpq looks for the server: the kernel accepts the
// connection into the backlog, and nothing ever reads from it or answers.
class SilentServer {
public:
  SilentServer()
  {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ / ".s.PGSQL.5432";
    if (fd_ < 0 || path.size() >= sizeof address.sun_path)
      throw std::runtime_error("cannot make a socket at " + path);
    path.copy(address.sun_path, path.size());
    if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen at " + path);
  }
  ~SilentServer() { close(fd_); }
  SilentServer(const SilentServer &) = delete;
  SilentServer &operator=(const SilentServer &) = delete;

  const std::string &host() const { return dir_.path(); }

private:
  testkit::TempDir dir_;
  int fd_ = -1;
};

struct SilentServerCase {
  const char *tool;
  std::optional<std::string> connectTimeout; // PGCONNECT_TIMEOUT, or unset
};

void PrintTo(const SilentServerCase &c, std::ostream *os)
{
  *os << c.tool << " with PGCONNECT_TIMEOUT " << (c.connectTimeout ? *c.connectTimeout : "unset");
}

class SilentServerTest : public ::testing::TestWithParam<SilentServerCase> {};

TEST_P(SilentServerTest, ConnectionGivesUpWithAMessage)
{
  const SilentServerCase &c = GetParam();
  SilentServer server;
  testkit::TempDir dir;
  fixture::writeDayIndex(dir / "tree", "202101", "05.idx", oneRefHeader, numberedRecords(1));
  testkit::writeSecretFile(dir / "secfile", server.host() + " archive ann secret pgsql\n");
  const bool catload = std::string(c.tool) == "catload";

  testkit::ProcessOptions options;
  options.secfile = dir / "secfile";
  options.unset = {"PGPORT", "PGHOSTADDR", "PGSERVICE", "PGCONNECT_TIMEOUT"};
  if (c.connectTimeout)
    options.env["PGCONNECT_TIMEOUT"] = *c.connectTimeout;
  options.input = catload ? "" : "pw pw Ann\n";
  // A hang is a failure: the guard kills the tool well after any timeout it should use.
  std::vector<std::string> argv{"/usr/bin/timeout", "--signal=KILL", "30"};
  if (catload)
    argv.insert(argv.end(), {CATLOAD_BIN, "MIS", dir / "tree"});
  else
    argv.insert(argv.end(), {USERMINT_BIN, "ann"});
  const testkit::ProcessResult result = testkit::runProcess(argv, options);

  EXPECT_EQ(result.status, 255) << "137 means it hung and was killed";
  const std::string message = "Database could not be opened: " + dir / "secfile" + "\n";
  EXPECT_EQ(tail(result.out, message), message);
  EXPECT_NE(result.err.find("timeout expired"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Tools, SilentServerTest,
                         ::testing::Values(SilentServerCase{"catload", "2"}, SilentServerCase{"catload", std::nullopt},
                                           SilentServerCase{"usermint", "2"}),
                         [](const ::testing::TestParamInfo<SilentServerCase> &info) {
                           return std::string(info.param.tool) +
                                  (info.param.connectTimeout ? "_Timeout" + *info.param.connectTimeout : "_Default");
                         });

// ---- The client encoding ----

// catload with `args` over the tree of system MIS.
testkit::ProcessResult catloadTree(const std::string &tree, const testkit::ProcessOptions &options,
                                   const std::vector<std::string> &args)
{
  std::vector<std::string> argv{CATLOAD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"MIS", tree});
  return testkit::runProcess(argv, options);
}

// References are bytes of the archive's code page. Unless PGCLIENTENCODING
// names it, they travel unchanged, and a UTF8 database refuses bytes that are
// not UTF-8; named, the server converts them, in statements and in the bulk
// path's binary COPY alike, and back when --check and --skip-loaded read them.
TEST(ClientEncoding, PgClientEncodingNamesTheArchivesCodePage)
{
  QEL_REQUIRE_POSTGRES();
  const struct {
    const char *database, *clientEncoding; // "": not set
    std::string reference;
    const char *storedHex; // nullptr: refused
  } cases[] = {
      {"UTF8", "", "caf\xC3\xA9", "636166C3A9"},
      {"UTF8", "", "A\xE9" "B", nullptr},
      {"UTF8", "LATIN1", "A\xE9" "B", "41C3A942"},
      {"UTF8", "WIN1252", "\x80", "E282AC"},
      {"LATIN1", "", "A\xE9" "B", "41E942"},
      {"LATIN1", "UTF8", "A\xE9" "B", nullptr},
  };
  const std::vector<std::vector<std::string>> modes{{}, {"--bulk"}, {"--bulk", "--jobs", "2"}};
  for (const auto &c : cases) {
    for (const auto &mode : modes) {
      SCOPED_TRACE(std::string(c.database) + " database, PGCLIENTENCODING=" + c.clientEncoding + ", " + c.reference +
                   ", " + (mode.empty() ? "default" : mode.back()));
      testkit::PgScratchDb db(c.database);
      testkit::TempDir tree;
      fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, 1, 30},
                             {{1, 1, 1, 1, 1, 1, {c.reference}, "", 0, ""}});
      testkit::ProcessOptions options;
      options.secfile = db.secfile();
      if (*c.clientEncoding)
        options.env["PGCLIENTENCODING"] = c.clientEncoding;
      auto catload = [&](const std::vector<std::string> &args) { return catloadTree(tree.path(), options, args); };
      const testkit::ProcessResult result = catload(mode);
      const Rows stored =
          db.query("SELECT upper(encode(convert_to(refs[1], getdatabaseencoding()), 'hex')) FROM kr_mainindex");
      if (!c.storedHex) {
        EXPECT_EQ(result.status, 255);
        EXPECT_NE(result.err.find("invalid byte sequence for encoding"), std::string::npos) << result.err;
        EXPECT_EQ(stored, Rows{});
        EXPECT_EQ(db.count("kr_mainindex_def"), 0);
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(stored, (Rows{{c.storedHex}}));
      // Read back in the same encoding, the day is the tree's.
      const testkit::ProcessResult check = catload({"--check"});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      const testkit::ProcessResult again = catload({"--bulk", "--skip-loaded"});
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_NE(again.out.find("\t\talready loaded, skipped\n"), std::string::npos) << again.out;
    }
  }
}

// SQLite checks no encoding: the bytes are stored and read back as they are,
// whatever PGCLIENTENCODING says.
TEST(ClientEncoding, SqliteStoresTheBytesAsTheyAre)
{
  for (const char *clientEncoding : {"", "LATIN1"}) {
    for (const std::vector<std::string> &mode : {std::vector<std::string>{}, std::vector<std::string>{"--bulk"}}) {
      SCOPED_TRACE(std::string("PGCLIENTENCODING=") + clientEncoding + (mode.empty() ? ", default" : ", --bulk"));
      testkit::SqliteFile db;
      testkit::TempDir tree;
      fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, 1, 30},
                             {{1, 1, 1, 1, 1, 1, {"A\xE9" "B"}, "", 0, ""}});
      testkit::ProcessOptions options;
      options.secfile = db.secfile();
      if (*clientEncoding)
        options.env["PGCLIENTENCODING"] = clientEncoding;
      auto catload = [&](const std::vector<std::string> &args) { return catloadTree(tree.path(), options, args); };
      const testkit::ProcessResult result = catload(mode);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      const Rows stored = db.query("SELECT hex(refs) FROM kr_mainindex");
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_NE(stored[0][0].find("41E942"), std::string::npos) << stored[0][0];
      const testkit::ProcessResult check = catload({"--check"});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
  }
}

} // namespace
