/*
 * Bounds each wait on a descriptor, a condition or a child by one deadline on a steady clock, so a
 * hung program fails a test instead of blocking it. The read functions share a helper that polls
 * in short slices and appends to the caller's string, and they differ only in when they stop.
 * Waiting for a child builds on the general condition loop.
 */
#include "bounded_io.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace usermint_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds patience{10};

// One read of whatever `fd` has within the time left; false when it has ended.
bool readSome(int fd, std::string &seen, Clock::time_point deadline)
{
  while (Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // Wakes at least every 50 ms so that the deadline is looked at again even when nothing
    // arrives.
    const int polled = poll(&ready, 1, 50);
    if (polled < 0 && errno != EINTR)
      return false;
    if (polled <= 0)
      continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    seen.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  return false;
}

} // namespace

bool readUntil(int fd, std::string &seen, const std::string &marker)
{
  const auto deadline = Clock::now() + patience;
  // Text kept from earlier calls counts: a marker already in `seen` gives true without a read.
  while (seen.find(marker) == std::string::npos)
    if (!readSome(fd, seen, deadline))
      return false;
  return true;
}

bool readAtLeast(int fd, std::string &seen, std::size_t count)
{
  const auto deadline = Clock::now() + patience;
  while (seen.size() < count)
    if (!readSome(fd, seen, deadline))
      return false;
  return true;
}

std::string readToEnd(int fd)
{
  std::string seen;
  const auto deadline = Clock::now() + patience;
  while (readSome(fd, seen, deadline)) {
  }
  return seen;
}

bool eventually(const std::function<bool()> &condition)
{
  for (const auto deadline = Clock::now() + patience; Clock::now() < deadline;) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check, for a condition that came true during the final sleep.
  return condition();
}

int waitForChild(pid_t pid)
{
  int status = 0;
  pid_t ended = 0;
  eventually([&] {
    ended = waitpid(pid, &status, WNOHANG);
    // With WNOHANG, 0 means still running, so polling goes on; an interrupted call is retried too.
    return ended != 0 && !(ended < 0 && errno == EINTR);
  });
  if (ended == pid)
    return status;
  kill(pid, SIGKILL);
  // Reaps the killed child so that no zombie is left.
  waitpid(pid, nullptr, 0);
  return -1;
}

} // namespace usermint_test
