// Index trees, page files and parameter files written by someone else: no
// hang, bounded memory, nothing read outside the tree, statements and
// connections that mean what they say, and no escape sequence on a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include "databases.h"
#include "index_fixture.h"
#include "process.h"
#include "temp_dir.h"

namespace {

// Gives the tools input that a careless reader would hang on, read without end or take for
// something else, and checks that they refuse it with an exact message or use it exactly as
// written. HostileTree runs catload on damaged trees for both backends and sends its results
// through expectRefused; the tests after it cover parameter files, server settings and terminal
// output. Time and memory limits on the child processes turn a hang or runaway read into a failed
// test. Most loops reuse one database, so they empty its tables before each run.
const std::string nothingStored = "Nothing of this run was stored.";
const std::string statementsStored = "The statements before the failure are stored.";

// One short reference, to match the header oneRef, and the page file name under test.
fixture::IndexRecord withPageFile(const std::string &name)
{
  fixture::IndexRecord record;
  record.refs = {"R"};
  record.pageFileName = name;
  return record;
}

// One reference of at most 8 bytes for each record.
const fixture::IndexHeader oneRef{'M', 1.0f, 1, 8};

class HostileTree : public testkit::BackendTest {
protected:
  std::string stored() const { return pg() ? nothingStored : statementsStored; }

  // The run ends at once with `message`, then what is stored; nothing of the day is kept.
  void expectRefused(const testkit::ProcessResult &result, const std::string &message)
  {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 255);
    // Compared with the very end of the output, since trace lines may come before it.
    const std::string ending = message + "\n" + stored() + "\n";
    // Without this check a short output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(result.out.size(), ending.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
    EXPECT_EQ(db().count("kr_mainindex"), 0);
  }
};

TEST_P(HostileTree, DayIndexFilesThatAreNoRegularFilesAreRefused)
{
  // Opening a FIFO to read waits until someone opens it to write, and /dev/zero has no end. Both
  // makers return 0 on success, so one check serves them.
  const std::function<int(const std::string &)> makers[] = {
      [](const std::string &path) { return mkfifo(path.c_str(), 0666); },
      [](const std::string &path) { return symlink("/dev/zero", path.c_str()); },
  };
  for (const auto &make : makers) {
    testkit::TempDir tree;
    fixture::makeDirs(tree / "202101");
    const std::string day = tree / "202101/05.idx";
    ASSERT_EQ(make(day), 0);
    expectRefused(testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile())), "Failed to open: " + day + " (not a regular file)");
  }
}

TEST_P(HostileTree, PageFilesThatAreNoRegularFilesOrTooLargeAreRefused)
{
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", oneRef, {withPageFile("P")});
  const std::string page = tree / "202101/05/P";
  fixture::makeDirs(tree / "202101/05");
  const std::string tooLarge = "Damaged page file (more than 65535 page offsets): " + page;
  const struct {
    const char *name;
    std::function<void()> make;
    std::string message;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(page.c_str(), 0666), 0); }, "Unable to open: " + page},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", page.c_str()), 0); }, "Unable to open: " + page},
      {"sparse 400 MB file",
       [&] {
         fixture::writeFile(page, "");
         ASSERT_EQ(truncate(page.c_str(), 400LL << 20), 0);
       },
       tooLarge},
      {"one offset past the limit",
       [&] { fixture::writeFile(page, std::string(65536 * 4, '\0')); }, tooLarge},
      // A file of the kernel's says it holds 4096 bytes and gives 4 (its
      // text): what one read gives is no page file.
      {"link to a file of the kernel's",
       [&] { ASSERT_EQ(symlink("/sys/devices/system/cpu/kernel_max", page.c_str()), 0); },
       "Damaged page file (it changed while it was read): " + page},
  };
  testkit::ProcessOptions limited;
  limited.memoryLimit = 1LL << 30;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(page.c_str());
    c.make();
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    expectRefused(testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile(), limited)), c.message);
  }
  // The largest document a record can count is stored whole.
  unlink(page.c_str());
  fixture::writeFile(page, std::string(65535 * 4, '\1'));
  db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
  const testkit::ProcessResult largest = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile(), limited));
  EXPECT_EQ(largest.status, 0) << largest.err;
  EXPECT_EQ(db().count("kr_mainindex"), 1);
}

// A page file name is a name within the day's page folder; one that leads out
// of it is damage, even when the file it names exists.
TEST_P(HostileTree, PageFileNamesThatLeaveThePageFolderAreRefused)
{
  testkit::TempDir outside;
  fixture::writeFile(outside / "secret.bin", fixture::pageFileBytes({0x53454352}));
  // "." and ".." hold no slash, so looking for slashes alone would let them through.
  for (const std::string &name : {std::string("../../../secret.bin"), std::string(".."), std::string("."),
                                   std::string("05/../P")}) {
    SCOPED_TRACE(name);
    testkit::TempDir base;
    const std::string tree = base / "a/b";
    // Laid out so that the climbing name would resolve to the secret file.
    fixture::writeFile(base / "secret.bin", fixture::pageFileBytes({0x53454352}));
    const std::string day = fixture::writeDayIndex(tree, "202101", "05.idx", oneRef, {withPageFile(name)});
    fixture::writePageFile(tree, "202101", "05", "P", {1});
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    expectRefused(testkit::runTool(CATLOAD_BIN, {"MIS", tree}, testkit::withSecfile(db().secfile())),
                  "Damaged index file (page file name " + name + " leaves the page folder): " + day);
  }
}

TEST_P(HostileTree, HeadersBeyondTheFormatsLimitsAreRefused)
{
  const struct {
    std::int16_t noRefs, reflen;
  } cases[] = {{7, 40}, {6, 30}, {1, 31}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.noRefs) + "x" + std::to_string(c.reflen));
    testkit::TempDir tree;
    fixture::IndexRecord record;
    record.refs = std::vector<std::string>(5, std::string(30, 'r'));
    const std::string day =
        fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, c.noRefs, c.reflen}, {record});
    db().exec("DELETE FROM kr_mainindex; DELETE FROM kr_mainindex_def");
    // The message repeats the header's values, which shows that they were read correctly and
    // refused for their size.
    expectRefused(testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile())),
                  "Damaged index file (header beyond the format's limits: noRefs " + std::to_string(c.noRefs) +
                      ", reflen " + std::to_string(c.reflen) + "): " + day);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileTree, ::testing::Values("sqlite", "pgsql"));

TEST(HostileTree, CatlistRefusesFilesThatAreNoRegularFiles)
{
  testkit::TempDir dir;
  const std::string fifo = dir / "fifo.idx", device = dir / "zero.idx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  for (const std::string &path : {fifo, device}) {
    testkit::ProcessOptions guarded;
    // A blocking open of the FIFO would wait forever for a writer; the limit ends the process and
    // shows in timedOut.
    guarded.timeoutSeconds = 30;
    const testkit::ProcessResult result = testkit::runProcess({CATLIST_BIN, path}, guarded);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "Failed to open: " + path + " (not a regular file)\n");
  }
}

TEST(HostileParameterFiles, NoRegularFileOrTooLargeIsRefused)
{
  testkit::TempDir dir, tree;
  const std::string fifo = dir / "fifo", zero = dir / "zero", large = dir / "large";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  // The parameters after the blanks are well formed, so the size is the one reason to refuse the
  // file. A reader that stopped quietly at 65536 bytes would see blanks alone.
  testkit::writeSecretFile(large, std::string(70000, ' ') + "x x x x sqlite\n");
  const std::string nul = dir / "nul";
  // The length is given because a string made from the bare literal would end at the NUL byte. The
  // 29 bytes include it and the line break.
  testkit::writeSecretFile(nul, std::string("host db user pass\0word pgsql\n", 29));
  const std::pair<std::string, std::string> cases[] = {
      {nul, "Damaged parameter file (it holds a NUL byte): " + nul},
      {fifo, "Unable to open: " + fifo},
      {zero, "Unable to open: " + zero},
      {large, "Parameter file larger than 65536 bytes: " + large},
  };
  testkit::ProcessOptions limited;
  limited.memoryLimit = 1LL << 30;
  for (const auto &[secfile, message] : cases) {
    SCOPED_TRACE(secfile);
    const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(secfile, limited));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, message + "\n");
    // usermint reads the same file after its dialogue.
    testkit::ProcessOptions minting = limited;
    minting.secfile = secfile;
    minting.input = "pw pw Ann\n";
    minting.timeoutSeconds = 30;
    const testkit::ProcessResult minted = testkit::runProcess({USERMINT_BIN, "ann"}, minting);
    EXPECT_FALSE(minted.timedOut);
    EXPECT_EQ(minted.status, 255);
    // The answers come from a pipe and are not echoed, so the three prompts stand on one line with
    // the message right behind them.
    EXPECT_EQ(minted.out, "New password: Re-type new password: Real name: " + message + "\n");
  }
}

// A parameter file that others may read is used; the warning is given when
// it holds a password, that is for a server and not for a SQLite file.
class HostileParameterFileMode : public testkit::BackendTest {};

TEST_P(HostileParameterFileMode, OneOthersMayReadIsUsedWithAWarningWhenItHoldsAPassword)
{
  testkit::TempDir tree;
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", oneRef, {{}});
  chmod(db().secfile().c_str(), 0644);
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(db().secfile()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testkit::withoutRunSummary(result.err), pg() ? "Warning: parameter file " + db().secfile() +
                                   " may be read by group or others (mode 0644); it holds a password, so its mode "
                                   "should be 0600 or stricter\n"
                             : "");
  EXPECT_EQ(db().count("kr_mainindex"), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileParameterFileMode, ::testing::Values("sqlite", "pgsql"));

// A name beginning with "file:" is a file name like any other: the file that
// exists is the one used, and no other database is ever created.
TEST(HostileParameterFiles, SqliteNameThatLooksLikeAUriIsAPlainFile)
{
  testkit::SqliteFile db;
  testkit::TempDir dir, tree;
  // SQLite can treat a name that starts with "file:" as a URI and would then open "arch.db"
  // instead.
  fixture::writeFile(dir / "file:arch.db", fixture::readFile(db.path()));
  testkit::writeSecretFile(dir / "secfile", testkit::liteSecfileText("file:arch.db"));
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", oneRef, {{}});
  testkit::ProcessOptions inDir;
  // The name in the parameter file is relative, so the tool has to run in the folder that holds
  // the database.
  inDir.workDir = dir.path();
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(dir / "secfile", inDir));
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(access((dir / "arch.db").c_str(), F_OK), -1) << "a new database was created";
  // The result is copied to a file with an ordinary name, so that reading it does not depend on
  // how the test's own helper treats "file:".
  testkit::SqliteFile copy;
  fixture::writeFile(copy.path(), fixture::readFile(dir / "file:arch.db"));
  EXPECT_EQ(copy.count("kr_mainindex"), 1);
}

// With standard_conforming_strings off on the server, a backslash would end
// a literal early; the session turns it on, so texts stay texts.
TEST(HostileServerSettings, StatementsMeanWhatTheySayWithNonstandardStrings)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  // Takes effect for sessions opened afterwards, so catload's connection starts with the setting
  // off.
  pg.exec("ALTER DATABASE " + pg.name() + " SET standard_conforming_strings = off");
  // A row to lose: it would be gone if the DELETE in the reference were run.
  pg.exec("INSERT INTO qel_user (username, userpassword, realname) VALUES ('keep', 'x', 'Keep')");
  // With the setting off, \' is an escaped quote. In a literal that doubles its quotes, the text
  // becomes '\'' and the second quote ends it; the ]) then closes the array and the row, and the
  // DELETE would run as a statement of its own.
  const std::string hostile = "\\']);DELETE FROM qel_user;--";
  testkit::TempDir tree;
  fixture::IndexRecord record;
  record.refs = {hostile};
  fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'M', 1.0f, 1, 30}, {record});
  const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(pg.secfile()));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(pg.count("qel_user"), 1);
  EXPECT_EQ(pg.query("SELECT refs[1] FROM kr_mainindex"), (testkit::Rows{{hostile}}));
}

// A month name (the index date) and a system id go into the statements of
// every mode, the bulk path's lock, count and day row too: with nonstandard
// strings on the server they are still stored as they are; with the archive's
// encoding named by PGCLIENTENCODING they are stored converted to the
// database's; either way a re-run finds them held.
TEST(HostileServerSettings, NamesMeanWhatTheySayInEveryMode)
{
  QEL_REQUIRE_POSTGRES();
  const struct {
    const char *name;
    std::map<std::string, std::string> env;
    std::string month, systemId;
    std::string storedMonth, storedSystemId; // as the UTF8 database holds them
  } settings[] = {
      {"nonstandard strings", {{"PGOPTIONS", "-c standard_conforming_strings=off"}},
       "ab\\'); DELETE FROM qel_user; --", "S\\'", "ab\\'); DELETE FROM qel_user; --", "S\\'"},
      {"LATIN1 client encoding", {{"PGCLIENTENCODING", "LATIN1"}}, "m\xE9", "\xE9", "m\xC3\xA9", "\xC3\xA9"},
  };
  const std::vector<std::vector<std::string>> modes{
      {}, {"--bulk"}, {"--bulk", "--skip-loaded"}, {"--bulk", "--jobs", "2"}};
  for (const auto &setting : settings) {
    for (const auto &mode : modes) {
      SCOPED_TRACE(std::string(setting.name) + ", " + (mode.empty() ? "default" : mode.back()));
      testkit::PgScratchDb pg;
      pg.exec("INSERT INTO qel_user (username, userpassword, realname) VALUES ('keep', 'x', 'Keep')");
      testkit::TempDir tree;
      fixture::writeDayIndex(tree.path(), setting.month, "05.idx", {'M', 1.0f, 1, 30}, {{}});
      testkit::ProcessOptions options = testkit::withSecfile(pg.secfile());
      options.env.insert(setting.env.begin(), setting.env.end());
      std::vector<std::string> argv{CATLOAD_BIN};
      argv.insert(argv.end(), mode.begin(), mode.end());
      argv.insert(argv.end(), {setting.systemId, tree.path()});
      const testkit::ProcessResult result = testkit::runProcess(argv, options);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(pg.count("qel_user"), 1);
      EXPECT_EQ(pg.query("SELECT systemid, indexdate FROM kr_mainindex_def"),
                (testkit::Rows{{setting.storedSystemId, setting.storedMonth + "05"}}));
      EXPECT_EQ(pg.count("kr_mainindex"), 1);

      argv.insert(argv.begin() + 1, "--skip-loaded");
      if (mode.size() == 2 && mode[1] == "--skip-loaded")
        argv.erase(argv.begin() + 1);
      const testkit::ProcessResult again = testkit::runProcess(argv, options);
      EXPECT_EQ(again.status, 0) << again.out << again.err;
      EXPECT_NE(again.out.find("\t\talready loaded, skipped\n"), std::string::npos) << again.out;
      EXPECT_EQ(pg.count("kr_mainindex"), 1);
    }
  }
}

// Each token of the parameter file is exactly one value of the connection,
// whatever quotes and backslashes it holds.
TEST(HostileServerSettings, PasswordsWithQuotesAndBackslashesConnect)
{
  QEL_REQUIRE_POSTGRES();
  testkit::PgScratchDb pg;
  int n = 0;
  // Placed unquoted in a connection string, the last one would read as the password x followed by
  // a host setting of its own.
  for (const std::string &password : {std::string("a\\b'c"), std::string("'lead"), std::string("'x'host=/nowhere")}) {
    SCOPED_TRACE(password);
    // Roles outlive the scratch database; each name is new to the cluster.
    const std::string role = pg.name() + "_login" + std::to_string(n++);
    // Doubles the quotes for the SQL literal: a\b'c becomes 'a\b''c'. The backslash needs nothing,
    // as standard strings take it as it is.
    std::string literal = "'";
    for (char c : password)
      literal += c == '\'' ? std::string("''") : std::string(1, c);
    literal += "'";
    // The role may insert into the two tables and has no other grant, so catload's default mode
    // has to get by without reading them.
    pg.exec("CREATE ROLE " + role + " LOGIN PASSWORD " + literal +
            "; GRANT INSERT ON kr_mainindex_def, kr_mainindex TO " + role);
    testkit::TempDir dir, tree;
    testkit::writeSecretFile(dir / "secfile", pg.secfileText({pg.name(), role, password}));
    fixture::writeDayIndex(tree.path(), "202101", "05.idx", oneRef, {{}});
    const testkit::ProcessResult result = testkit::runTool(CATLOAD_BIN, {"MIS", tree.path()}, testkit::withSecfile(dir / "secfile"));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
  // One record for each password, so all three logins worked.
  EXPECT_EQ(pg.count("kr_mainindex"), 3);
}

// What a program shows on a terminal, read from a pseudo-terminal until it ends.
testkit::ProcessResult runOnTerminal(const std::vector<std::string> &argv, const std::string &secfile)
{
  testkit::ProcessResult result;
  int master = -1;
  // The child gets the pseudo-terminal as its standard input, output and error, which makes the
  // tool take the terminal path. If the fork fails, the caller gets an empty result.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0)
    return result;
  if (pid == 0) {
    setenv("QELDB_SECFILE", secfile.c_str(), 1);
    std::vector<char *> args;
    for (const auto &arg : argv)
      args.push_back(const_cast<char *>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached when execv fails; 127 is what a shell reports for a command it cannot run.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is looked at again even when the program
    // prints nothing.
    if (poll(&fd, 1, 100) <= 0)
      continue;
    char buffer[4096];
    // On Linux, reading the master side fails with EIO once the other side is closed, so an error
    // counts as the end here, just like 0.
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      break; // the program has ended and the terminal is closed
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  // A program still running at the deadline is ended, or waitpid would block. One that has already
  // ended keeps its pid until waitpid collects it, so the signal cannot reach another process.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(HostileTerminal, ControlBytesFromTheFileAreMaskedOnATerminal)
{
  testkit::SqliteFile db;
  testkit::TempDir tree;
  fixture::IndexRecord record;
  record.refs = {"\x1b]0;owned\x07\x1b[2J", "DEL\x7f"};
  const std::string day = fixture::writeDayIndex(tree.path(), "202101", "05.idx", {'\x1b', 1.0f, 2, 20}, {record});
  for (const std::vector<std::string> &argv : {std::vector<std::string>{CATLIST_BIN, day},
                                               std::vector<std::string>{CATLOAD_BIN, "MIS", tree.path()}}) {
    SCOPED_TRACE(argv[0]);
    const testkit::ProcessResult shown = runOnTerminal(argv, db.secfile());
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x7f'), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("?]0;owned??[2J"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("DEL?"), std::string::npos) << shown.out;
  }
  // Stored, and listed to a pipe, byte for byte.
  EXPECT_EQ(db.query("SELECT json_extract(refs, '$[1]') FROM kr_mainindex"), (testkit::Rows{{"DEL\x7f"}}));
  // Standard output is no terminal here, so the bytes have to come through unmasked for other
  // programs to read.
  const testkit::ProcessResult piped = testkit::runProcess({CATLIST_BIN, day});
  EXPECT_NE(piped.out.find("\x1b]0;owned\x07\x1b[2J"), std::string::npos);
}

} // namespace
