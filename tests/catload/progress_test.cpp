// catload's progress line on a terminal: shown on standard error while the
// import runs, cleared at the end, never mixed into the trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "databases.h"
#include "index_fixture.h"
#include "temp_dir.h"

namespace {

// Everything the terminal shows until the program closes it (bounded).
std::string readAll(int master)
{
  std::string seen;
  for (int idle = 0; idle < 300;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) {
      ++idle;
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      break; // EIO once the child has closed its side
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

TEST(CatloadProgress, ALineOnTheTerminalIsShownAndCleared)
{
  testkit::SqliteFile file;
  testkit::TempDir tree, out;
  const fixture::IndexRecord record{1, 1, 1, 1, 1, 1, {"A"}, "", 0, ""};
  for (const char *day : {"01", "02", "03"})
    fixture::writeDayIndex(tree.path(), "202101", std::string(day) + ".idx", {'M', 1.0f, 1, 8},
                           std::vector<fixture::IndexRecord>(50, record));

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The trace goes to a file; only standard error is the terminal.
    const int trace = open((out / "trace").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(trace, 1);
    setenv("QELDB_SECFILE", file.secfile().c_str(), 1);
    execl(CATLOAD_BIN, CATLOAD_BIN, "--bulk", "MIS", tree.path().c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  const std::string shown = readAll(master);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_EQ(file.count("kr_mainindex"), 150);
  // The first drawing comes before any day is done; the display ends with the
  // line cleared, and the run's last line follows on a line of its own.
  EXPECT_EQ(shown.rfind("\r0/3 days, 0 records\033[K", 0), 0u) << shown;
  const std::string clearLine = "\r\033[K";
  const std::size_t last = shown.rfind(clearLine);
  ASSERT_NE(last, std::string::npos) << shown;
  const std::string after = shown.substr(last + clearLine.size());
  EXPECT_EQ(after.rfind("catload: 3 days stored, 0 skipped, 150 records, ", 0), 0u) << shown;
  EXPECT_EQ(after.find('\r'), after.size() - 2) << shown; // the terminal's own line end
  EXPECT_EQ(fixture::readFile(out / "trace").find('\r'), std::string::npos);
}

} // namespace
