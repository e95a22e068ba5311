// usermint on a terminal: the passwords are not echoed, the real name is; the
// terminal is given back when the program is stopped or quit, and a quit
// leaves no core file with a password in it.
#include <gtest/gtest.h>

#include <crypt.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "bounded_io.h"
#include "databases.h"
#include "temp_dir.h"

namespace {

using usermint_test::eventually;
using usermint_test::readUntil;

bool hashMatches(const std::string &password, const std::string &hash)
{
  auto data = std::make_unique<crypt_data>();
  const char *again = crypt_r(password.c_str(), hash.c_str(), data.get());
  return again && hash == again;
}

// usermint ann at a terminal, given these answers: its exit status and all it showed.
struct Dialogue {
  int status;
  std::string seen;
};
Dialogue atTerminal(const testkit::SqliteFile &file, const std::string &password, const std::string &realName)
{
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  EXPECT_GE(pid, 0);
  if (pid == 0) {
    setenv("QELDB_SECFILE", file.secfile().c_str(), 1);
    execl(USERMINT_BIN, USERMINT_BIN, "ann", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string seen;
  const std::string typed = password + "\n", named = realName + "\n";
  readUntil(master, seen, "New password: ");
  EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  readUntil(master, seen, "Re-type new password: ");
  EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  readUntil(master, seen, "Real name: ");
  EXPECT_EQ(write(master, named.data(), named.size()), static_cast<ssize_t>(named.size()));
  readUntil(master, seen, "User added");
  const int status = usermint_test::waitForChild(pid);
  close(master);
  return {status, seen};
}

TEST(UsermintTerminal, PasswordsAreReadWithoutEcho)
{
  testkit::SqliteFile file;
  const Dialogue run = atTerminal(file, "Hidden1", "Shown");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.seen;
  EXPECT_EQ(run.seen.find("Hidden1"), std::string::npos) << run.seen;
  EXPECT_NE(run.seen.find("Shown"), std::string::npos) << run.seen;
  EXPECT_NE(run.seen.find("User added"), std::string::npos) << run.seen;
  EXPECT_EQ(file.count("qel_user"), 1);
}

// Typed at a terminal, a password is the whole line and a real name the rest of its line.
TEST(UsermintTerminal, PasswordAndRealNameKeepTheirBlanks)
{
  testkit::SqliteFile file;
  const Dialogue run = atTerminal(file, " my pass ", "Jane Doe");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.seen;
  EXPECT_EQ(run.seen.find("Passwords do not match"), std::string::npos) << run.seen;
  const testkit::Rows rows = file.query("SELECT userpassword, realname FROM qel_user");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(hashMatches(" my pass ", rows[0][0])) << rows[0][0];
  EXPECT_EQ(rows[0][1], "Jane Doe");
}

// usermint run on a new pseudo-terminal the way a job-control shell runs a
// job: in a process group of its own that holds the terminal's foreground,
// below a session leader that waits for it and reports how it ended. (Were
// usermint the session leader, its process group would be orphaned and the
// kernel would drop the stop signal.)
class TerminalJob {
public:
  TerminalJob(const std::string &secfile, const std::string &workDir)
  {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe2(report_, O_CLOEXEC) != 0)
      throw std::runtime_error("no pseudo-terminal");
    leader_ = fork();
    if (leader_ == 0)
      lead(secfile, workDir);
    close(report_[1]);
    readReport(&tool_, sizeof tool_);
  }
  ~TerminalJob()
  {
    if (tool_ > 0 && !ended_)
      kill(tool_, SIGKILL);
    if (leader_ > 0)
      usermint_test::waitForChild(leader_);
    close(report_[0]);
    close(master_);
    close(slave_);
  }
  TerminalJob(const TerminalJob &) = delete;
  TerminalJob &operator=(const TerminalJob &) = delete;

  pid_t tool() const { return tool_; }
  const std::string &seen() const { return seen_; }
  bool showsSoon(const std::string &marker) { return readUntil(master_, seen_, marker); }
  // Types the first password and waits for the second question.
  bool answerFirstPassword(const std::string &password)
  {
    if (!showsSoon("New password: "))
      return false;
    type(password + "\n");
    return showsSoon("Re-type new password: ");
  }
  void type(const std::string &keys)
  {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool echoing() const
  {
    termios settings;
    return tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO);
  }
  void setEcho(bool on)
  {
    termios settings;
    ASSERT_EQ(tcgetattr(slave_, &settings), 0);
    settings.c_lflag = on ? settings.c_lflag | ECHO : settings.c_lflag & ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &settings), 0);
  }
  bool stopped() const
  {
    std::ifstream stat("/proc/" + std::to_string(tool_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'T';
  }
  // usermint's wait status, or -1 when it has not ended within ten seconds.
  int status()
  {
    int status = -1;
    if (readReport(&status, sizeof status))
      ended_ = true;
    return status;
  }

private:
  [[noreturn]] void lead(const std::string &secfile, const std::string &workDir)
  {
    close(master_);
    close(report_[0]);
    if (login_tty(slave_) != 0 || chdir(workDir.c_str()) != 0)
      _exit(120);
    const pid_t tool = fork();
    if (tool == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(STDIN_FILENO, getpid());
      signal(SIGTTOU, SIG_DFL);
      // Core files allowed as far as the hard limit lets, so that one would be written.
      rlimit core{};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      setenv("QELDB_SECFILE", secfile.c_str(), 1);
      execl(USERMINT_BIN, USERMINT_BIN, "ann", static_cast<char *>(nullptr));
      _exit(127);
    }
    setpgid(tool, tool);
    int status = 0;
    if (write(report_[1], &tool, sizeof tool) != sizeof tool)
      _exit(121);
    while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(write(report_[1], &status, sizeof status) == sizeof status ? 0 : 122);
  }
  bool readReport(void *into, std::size_t size)
  {
    std::string got;
    if (!usermint_test::readAtLeast(report_[0], got, size))
      return false;
    std::memcpy(into, got.data(), size);
    return true;
  }

  int master_ = -1, slave_ = -1, report_[2] = {-1, -1};
  pid_t leader_ = -1, tool_ = -1;
  bool ended_ = false;
  std::string seen_;
};

TEST(UsermintTerminal, EchoComesBackWhileStoppedAndGoesOffWhenContinued)
{
  testkit::SqliteFile file;
  testkit::TempDir workDir;
  TerminalJob job(file.secfile(), workDir.path());
  ASSERT_TRUE(job.answerFirstPassword("Hidden1")) << job.seen();
  EXPECT_FALSE(job.echoing());

  job.type("\x1a"); // Ctrl-Z
  ASSERT_TRUE(eventually([&] { return job.stopped(); }));
  EXPECT_TRUE(job.echoing()) << "the shell gets a mute terminal";
  job.setEcho(true); // as an interactive shell does for itself while the job is stopped
  kill(job.tool(), SIGCONT); // fg
  EXPECT_TRUE(eventually([&] { return !job.echoing(); }));

  job.type("Hidden1\n");
  ASSERT_TRUE(job.showsSoon("Real name: ")) << job.seen();
  job.type("Shown\n");
  ASSERT_TRUE(job.showsSoon("User added")) << job.seen();
  const int status = job.status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(job.seen().find("Hidden1"), std::string::npos) << job.seen();
  EXPECT_TRUE(job.echoing());
  const testkit::Rows rows = file.query("SELECT userpassword, realname FROM qel_user");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(hashMatches("Hidden1", rows[0][0])) << rows[0][0];
  EXPECT_EQ(rows[0][1], "Shown");
}

TEST(UsermintTerminal, QuitGivesTheTerminalBackAndLeavesNoCoreFile)
{
  testkit::SqliteFile file;
  testkit::TempDir workDir;
  TerminalJob job(file.secfile(), workDir.path());
  ASSERT_TRUE(job.answerFirstPassword("Hidden1")) << job.seen();

  job.type("\x1c"); // Ctrl-backslash
  const int status = job.status();
  ASSERT_NE(status, -1) << "usermint did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(job.echoing());
  std::vector<std::string> left;
  if (DIR *dir = opendir(workDir.path().c_str())) {
    while (const dirent *entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        left.push_back(entry->d_name);
    closedir(dir);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(file.count("qel_user"), 0);
}

} // namespace
