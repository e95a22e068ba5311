// usermint on a terminal: the passwords are not echoed, the real name is.
#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "databases.h"

namespace {

// Reads what the terminal shows until `marker` appears or a few seconds pass.
std::string readUntil(int master, std::string &seen, const std::string &marker)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0)
      continue;
    char buffer[4096];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0)
      break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

TEST(UsermintTerminal, PasswordsAreReadWithoutEcho)
{
  testkit::SqliteFile file;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("QELDB_SECFILE", file.secfile().c_str(), 1);
    execl(USERMINT_BIN, USERMINT_BIN, "ann", static_cast<char *>(nullptr));
    _exit(127);
  }
  std::string seen;
  readUntil(master, seen, "New password: ");
  ASSERT_EQ(write(master, "Hidden1\n", 8), 8);
  readUntil(master, seen, "Re-type new password: ");
  ASSERT_EQ(write(master, "Hidden1\n", 8), 8);
  readUntil(master, seen, "Real name: ");
  ASSERT_EQ(write(master, "Shown\n", 6), 6);
  readUntil(master, seen, "User added");
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_EQ(seen.find("Hidden1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Shown"), std::string::npos) << seen;
  EXPECT_NE(seen.find("User added"), std::string::npos) << seen;
  EXPECT_EQ(file.count("qel_user"), 1);
}

} // namespace
