#include "open_held.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace testkit {

OpenHeld::OpenHeld(const std::string &path)
{
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &before_);
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0 || fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd_ >= 0)
      close(fd_);
    sigaction(SIGIO, &before_, nullptr);
    throw std::runtime_error("cannot hold " + path + ": " + reason);
  }
}

OpenHeld::~OpenHeld() { release(); }

bool OpenHeld::waitedFor() const
{
  // A lease being broken reads as the kind it is to become.
  return fd_ >= 0 && fcntl(fd_, F_GETLEASE) != F_WRLCK;
}

bool OpenHeld::waitUntilWaitedFor(int seconds) const
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!waitedFor()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void OpenHeld::release()
{
  if (fd_ >= 0) {
    fcntl(fd_, F_SETLEASE, F_UNLCK);
    close(fd_);
    fd_ = -1;
    sigaction(SIGIO, &before_, nullptr);
  }
}

} // namespace testkit
